-- Sort N pseudo-random decimal strings.
local x = 12345
local l = {}
for i = 1, 300000 do
    x = (x * 1103515245 + 12345) % 2147483648
    l[i] = tostring(x)
end
table.sort(l)
print("sort " .. #l .. " " .. l[1] .. " " .. l[150001] .. " " .. l[#l])
