# Count to N with a while loop.
def main():
    i = 0
    while i < 15000000:
        i += 1
    print(f"loop {i}")


main()
