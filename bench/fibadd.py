# Recursive Fibonacci whose body ends in the sum of the two calls.
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def main():
    reps = 1060
    s = 0
    for r in range(reps):
        s += fib(15)
    print(f"fibadd {s}")


main()
