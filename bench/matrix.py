# Matrix product over nested lists: rows are lists, a matrix a list of rows.
def matrix(n, base, step):
    return [[base + step * (i - j) for j in range(n)] for i in range(n)]


def mul(a, b):
    n = len(a)
    c = []
    for arow in a:
        row = []
        for j in range(n):
            s = 0
            for k in range(n):
                s += arow[k] * b[k][j]
            row.append(s)
        c.append(row)
    return c


def main():
    n = 24
    a = matrix(n, 3, 1)
    b = matrix(n, 1, 2)
    reps = 100
    total = 0
    for r in range(reps):
        c = mul(a, b)
        for row in c:
            for v in row:
                total += v
        a[0][0] = r
    print(f"matrix {total}")


main()
