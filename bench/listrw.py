# Read and write every slot of a list, pass after pass.
def main():
    l = []
    for i in range(1000):
        l.append(i)
    for p in range(3000):
        for j in range(1000):
            l[j] = l[j] + j
    total = 0
    for v in l:
        total += v
    print(f"listrw {len(l)} {total}")


main()
