# A tokenizer: scans source text one character at a time, cutting names and
# numbers out of it, pass after pass.
def main():
    line = "total = count1 + 42 * (rate - 7) / base;\n"
    src = line * 16
    n = len(src)
    names = namelen = numbers = numsum = puncts = 0
    reps = 500
    for r in range(reps):
        i = 0
        while i < n:
            c = src[i]
            if "a" <= c <= "z" or c == "_":
                start = i
                i += 1
                while i < n and (src[i].islower() or src[i].isdigit()):
                    i += 1
                word = src[start:i]
                names += 1
                namelen += len(word)
            elif c.isdigit():
                start = i
                i += 1
                while i < n and src[i].isdigit():
                    i += 1
                numbers += 1
                numsum += int(src[start:i])
            else:
                if c != " " and c != "\n":
                    puncts += 1
                i += 1
    print(f"tokenize {names} {namelen} {numbers} {numsum} {puncts}")


main()
