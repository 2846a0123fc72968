-- Grow a list one element at a time.
local l = {}
for i = 0, 2500000 - 1 do
    l[#l + 1] = i
end
local n = #l
print("listbuild " .. n .. " " .. l[math.floor(n / 2) + 1] .. " " .. l[n])
