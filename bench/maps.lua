-- Count in a hash table keyed by strings: every key, pass after pass.
local keys = {}
for i = 0, 4999 do
    keys[#keys + 1] = "key" .. i
end
local m = {}
for _, k in ipairs(keys) do
    m[k] = 0
end
for p = 1, 1000 do
    for _, k in ipairs(keys) do
        m[k] = m[k] + 1
    end
end
local size = 0
for _ in pairs(m) do
    size = size + 1
end
local sum = 0
for j, k in ipairs(keys) do
    sum = sum + m[k] * (j - 1)
end
print("maps " .. size .. " " .. sum)
