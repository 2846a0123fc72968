-- Call a two-parameter function N times.
local function add(a, b)
    return a + b
end
local s = 0
for i = 0, 1500000 - 1 do
    s = add(s, i)
end
print("calls " .. s)
