# Sum a list, pass after pass: the index moves by an explicit assignment.
def main():
    l = [i * 3 for i in range(1000)]
    n = len(l)
    reps = 8000
    s = 0
    for r in range(reps):
        j = 0
        while j < n:
            s = s + l[j]
            j = j + 1
    print(f"sumset {s}")


main()
