-- Calls nested as arguments of calls.
local function sq(x) return x * x end
local function add(a, b) return a + b end
local function half(x) return math.floor(x / 2) end
local function clamp(x, lo, hi)
    if x < lo then return lo end
    if x > hi then return hi end
    return x
end
local reps = 400000
local s = 0
for i = 0, reps - 1 do
    s = add(s, clamp(add(sq(half(i)), half(sq(i))), 100, sq(3000)))
end
print("nested " .. s)
