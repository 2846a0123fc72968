# Recursion of three parameters: the Takeuchi function.
def tak(x, y, z):
    if y >= x:
        return z
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))


def main():
    reps = 40
    s = 0
    for r in range(reps):
        s += tak(18, 12, 6)
    print(f"tak {s}")


main()
