# Sum a list, pass after pass: each element handed out by the loop.
def main():
    l = [i * 3 for i in range(1000)]
    n = len(l)
    reps = 8000
    s = 0
    for r in range(reps):
        for v in l:
            s += v
    print(f"sumeach {s}")


main()
