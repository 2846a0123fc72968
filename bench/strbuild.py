# Grow a string by appending the decimal form of each counter value
# (CPython extends an unshared string in place for +=).
def main():
    s = ""
    for i in range(3000000):
        s += str(i)
    print(f"strbuild {len(s)}")


main()
