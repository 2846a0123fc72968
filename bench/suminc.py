# Sum a list, pass after pass: the index moves with the loop's own counter.
def main():
    l = [i * 3 for i in range(1000)]
    n = len(l)
    reps = 8000
    s = 0
    for r in range(reps):
        for j in range(n):
            s += l[j]
    print(f"suminc {s}")


main()
