-- Recursion whose value is an if/else: the sum of a range, halved until a
-- range holds a single number.
local function rsum(lo, hi)
    if lo == hi then
        return lo
    else
        local mid = math.floor((lo + hi) / 2)
        return rsum(lo, mid) + rsum(mid + 1, hi)
    end
end
local reps = 600
local s = 0
for r = 0, reps - 1 do
    s = s + rsum(r, r + 1000)
end
print("rsum " .. s)
