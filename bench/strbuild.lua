-- Build a string from the decimal form of each counter value, joined once
-- (table.concat turns the numbers into their decimal text; all of it ASCII,
-- so its length in bytes is its length in characters).
local parts = {}
for i = 0, 3000000 - 1 do
    parts[#parts + 1] = i
end
local s = table.concat(parts)
print("strbuild " .. #s)
