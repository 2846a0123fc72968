# A dispatch loop: a program of operation words, run pass after pass by a
# match on each word. The registers stay small: dbl and third pull a back.
def main():
    prog = ["inc", "add", "dbl", "add", "third", "sub", "inc", "nop", "add", "dbl", "third"]
    reps = 80000
    a, b = 1, 0
    for r in range(reps):
        for op in prog:
            match op:
                case "inc":
                    a += 1
                case "add":
                    b += a
                case "dbl":
                    a *= 2
                case "third":
                    a //= 3
                case "sub":
                    b -= 7
                case _:
                    b += 1
    print(f"dispatch {a} {b}")


main()
