-- Loop bodies that branch: ipairs over numbers and pairs over a table, each
-- element sorted into one of several cases.
local nums = {}
for i = 0, 1999 do
    nums[#nums + 1] = i * 7 - 5000
end
local stock = {}
for i = 0, 299 do
    stock["item" .. i] = i * 3 - 400
end
local reps = 600
local neg, small, even, odd, low, high = 0, 0, 0, 0, 0, 0
for r = 1, reps do
    for _, v in ipairs(nums) do
        if v < 0 then
            neg = neg + 1
        elseif v < 100 then
            small = small + 1
        elseif v % 2 == 0 then
            even = even + 1
        else
            odd = odd + 1
        end
    end
    for name, qty in pairs(stock) do
        if qty < 0 then
            low = low - qty
        elseif qty > 300 then
            high = high + qty
        else
            high = high + 1
        end
    end
end
print("branches " .. neg .. " " .. small .. " " .. even .. " " .. odd .. " " .. low .. " " .. high)
