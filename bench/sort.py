# Sort N pseudo-random decimal strings.
def main():
    x = 12345
    l = []
    for i in range(300000):
        x = (x * 1103515245 + 12345) % 2147483648
        l.append(str(x))
    s = sorted(l)
    print(f"sort {len(s)} {s[0]} {s[150000]} {s[-1]}")


main()
