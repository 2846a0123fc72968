-- Sum a list, pass after pass: each element handed out by the loop.
local l = {}
for i = 0, 999 do
    l[#l + 1] = i * 3
end
local n = #l
local reps = 8000
local s = 0
for r = 1, reps do
    for _, v in ipairs(l) do
        s = s + v
    end
end
print("sumeach " .. s)
