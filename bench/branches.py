# Loop bodies that branch: for over numbers and over a dict, each element
# sorted into one of several cases.
def main():
    nums = [i * 7 - 5000 for i in range(2000)]
    stock = {f"item{i}": i * 3 - 400 for i in range(300)}
    reps = 600
    neg = small = even = odd = low = high = 0
    for r in range(reps):
        for v in nums:
            if v < 0:
                neg += 1
            elif v < 100:
                small += 1
            elif v % 2 == 0:
                even += 1
            else:
                odd += 1
        for name, qty in stock.items():
            if qty < 0:
                low -= qty
            elif qty > 300:
                high += qty
            else:
                high += 1
    print(f"branches {neg} {small} {even} {odd} {low} {high}")


main()
