# Recursive Fibonacci as one conditional expression whose value is the result.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def main():
    reps = 1060
    s = 0
    for r in range(reps):
        s += fib(15)
    print(f"fibif {s}")


main()
