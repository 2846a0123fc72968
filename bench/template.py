# Functions of five and six parameters that fill templates.
def entry(name, qty, price, tax, city, code):
    return f"{name}: {qty} x {price} + {tax} ({city}, {code})"


def address(street, no, zip_code, city, country):
    return f"{no} {street}, {zip_code} {city}, {country}"


def main():
    reps = 150000
    total = 0
    last = ""
    for r in range(reps):
        e = entry("widget", r, 250, r // 5, "Lyon", "FR")
        a = address("Rue Neuve", r + 1, 69001, "Lyon", "France")
        total += len(e) + len(a)
        last = e
    print(f"template {total} {last}")


main()
