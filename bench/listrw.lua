-- Read and write every slot of a list, pass after pass.
local l = {}
for i = 0, 999 do
    l[#l + 1] = i
end
for p = 1, 3000 do
    for j = 0, 999 do
        l[j + 1] = l[j + 1] + j
    end
end
local sum = 0
for _, v in ipairs(l) do
    sum = sum + v
end
print("listrw " .. #l .. " " .. sum)
