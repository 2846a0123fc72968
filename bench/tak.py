# Recursion of three parameters: the Takeuchi function.
def tak(x, y, z):
    if y >= x:
        return z
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))


def main():
    reps = 1500
    s = 0
    for r in range(reps):
        s += tak(12, 8, 4)
    print(f"tak {s}")


main()
