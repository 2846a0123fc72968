# Dispatch on the type of the first argument with functools.singledispatch.
from functools import singledispatch


@singledispatch
def size(v):
    raise TypeError(type(v))


@size.register
def _(v: int):
    return v


@size.register
def _(s: str):
    return len(s)


@size.register
def _(l: list):
    return len(l)


@singledispatch
def join(a, b):
    raise TypeError(type(a))


@join.register
def _(a: int, b):
    return a + b


@join.register
def _(a: str, b):
    return a + b


def main():
    items = [12, "pear", [1, 2, 3], -4, "fig", [], 7, "banana"]
    reps = 60000
    total = 0
    for r in range(reps):
        for v in items:
            total += size(v)
        total = join(total, size(join("ab", "cd")))
    print(f"overload {total}")


main()
