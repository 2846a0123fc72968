-- Sum a list, pass after pass: the index moves with the loop's own counter.
local l = {}
for i = 0, 999 do
    l[#l + 1] = i * 3
end
local n = #l
local reps = 8000
local s = 0
for r = 1, reps do
    for j = 1, n do
        s = s + l[j]
    end
end
print("suminc " .. s)
