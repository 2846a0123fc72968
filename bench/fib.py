# Recursive Fibonacci, repeated.
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def main():
    s = 0
    for r in range(250):
        s += fib(18)
    print(f"fib {s}")


main()
