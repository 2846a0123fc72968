# Grow a list one element at a time.
def main():
    l = []
    for i in range(2500000):
        l.append(i)
    n = len(l)
    print(f"listbuild {n} {l[n // 2]} {l[-1]}")


main()
