-- Recursion of three parameters: the Takeuchi function.
local function tak(x, y, z)
    if y >= x then
        return z
    end
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
end
local reps = 1500
local s = 0
for r = 1, reps do
    s = s + tak(12, 8, 4)
end
print("tak " .. s)
