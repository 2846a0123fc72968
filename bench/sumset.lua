-- Sum a list, pass after pass: the index moves by an explicit assignment.
local l = {}
for i = 0, 999 do
    l[#l + 1] = i * 3
end
local n = #l
local reps = 8000
local s = 0
for r = 1, reps do
    local j = 1
    while j <= n do
        s = s + l[j]
        j = j + 1
    end
end
print("sumset " .. s)
