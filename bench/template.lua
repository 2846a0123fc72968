-- Functions of five and six parameters that fill templates.
local function entry(name, qty, price, tax, city, code)
    return string.format("%s: %d x %d + %d (%s, %s)", name, qty, price, tax, city, code)
end
local function address(street, no, zip, city, country)
    return string.format("%d %s, %d %s, %s", no, street, zip, city, country)
end
local reps = 150000
local total, last = 0, ""
for r = 0, reps - 1 do
    local e = entry("widget", r, 250, math.floor(r / 5), "Lyon", "FR")
    local a = address("Rue Neuve", r + 1, 69001, "Lyon", "France")
    total = total + #e + #a
    last = e
end
print("template " .. total .. " " .. last)
