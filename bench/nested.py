# Calls nested as arguments of calls.
def sq(x):
    return x * x


def add(a, b):
    return a + b


def half(x):
    return x // 2


def clamp(x, lo, hi):
    if x < lo:
        return lo
    if x > hi:
        return hi
    return x


def main():
    reps = 400000
    s = 0
    for i in range(reps):
        s = add(s, clamp(add(sq(half(i)), half(sq(i))), 100, sq(3000)))
    print(f"nested {s}")


main()
