# Count in a hash table keyed by strings: every key, pass after pass.
def main():
    keys = []
    for i in range(5000):
        keys.append(f"key{i}")
    m = {}
    for k in keys:
        m[k] = 0
    for p in range(1000):
        for k in keys:
            m[k] += 1
    total = 0
    for j, k in enumerate(keys):
        total += m[k] * j
    print(f"maps {len(m)} {total}")


main()
