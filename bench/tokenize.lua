-- A tokenizer: scans source text one byte at a time, cutting names and
-- numbers out of it, pass after pass.
local line = "total = count1 + 42 * (rate - 7) / base;\n"
local src = string.rep(line, 16)
local n = #src
local names, namelen, numbers, numsum, puncts = 0, 0, 0, 0, 0
local byte, sub = string.byte, string.sub
local reps = 500
for r = 1, reps do
    local i = 1
    while i <= n do
        local c = byte(src, i)
        if (c >= 97 and c <= 122) or c == 95 then
            local start = i
            i = i + 1
            while i <= n do
                c = byte(src, i)
                if not ((c >= 97 and c <= 122) or (c >= 48 and c <= 57)) then
                    break
                end
                i = i + 1
            end
            local word = sub(src, start, i - 1)
            names = names + 1
            namelen = namelen + #word
        elseif c >= 48 and c <= 57 then
            local v = 0
            while i <= n do
                c = byte(src, i)
                if c < 48 or c > 57 then
                    break
                end
                v = v * 10 + (c - 48)
                i = i + 1
            end
            numbers = numbers + 1
            numsum = numsum + v
        else
            if c ~= 32 and c ~= 10 then
                puncts = puncts + 1
            end
            i = i + 1
        end
    end
end
print("tokenize " .. names .. " " .. namelen .. " " .. numbers .. " " .. numsum .. " " .. puncts)
