-- Count to N with a while loop.
local i = 0
while i < 15000000 do
    i = i + 1
end
print("loop " .. i)
