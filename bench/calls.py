# Call a two-parameter function N times.
def add(a, b):
    return a + b


def main():
    s = 0
    for i in range(1500000):
        s = add(s, i)
    print(f"calls {s}")


main()
