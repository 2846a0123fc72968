# Recursion whose value is an if/else: the sum of a range, halved until a
# range holds a single number.
def rsum(lo, hi):
    if lo == hi:
        return lo
    else:
        mid = (lo + hi) // 2
        return rsum(lo, mid) + rsum(mid + 1, hi)


def main():
    reps = 600
    s = 0
    for r in range(reps):
        s += rsum(r, r + 1000)
    print(f"rsum {s}")


main()
