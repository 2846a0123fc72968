# A word count: a text of words from a vocabulary, counted in a dict that
# starts empty, a missing word showing up as None.
def main():
    vocab = [f"w{i * 37}" for i in range(600)]
    words = []
    j = 0
    for i in range(12000):
        words.append(vocab[j])
        j = (j + 7) % len(vocab)
    reps = 150
    distinct = weight = 0
    for r in range(reps):
        counts = {}
        for w in words:
            c = counts.get(w)
            if c is None:
                counts[w] = 1
            else:
                counts[w] = c + 1
        for w, c in counts.items():
            weight += c * len(w)
        distinct += len(counts)
    print(f"wordcount {distinct} {weight}")


main()
