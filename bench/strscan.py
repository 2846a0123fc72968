# Walk a long non-ASCII string by index, summing its code points.
def main():
    chunk = "h\u00e9llo w\u00f6rld \u2211 \u65e5\u672c\u8a9e \u00df\u00e7\u00f8 "
    s = chunk * 65536
    n = len(s)
    total = 0
    for i in range(n):
        total += ord(s[i])
    print(f"strscan {n} {total}")


main()
