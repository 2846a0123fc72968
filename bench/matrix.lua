-- Matrix product over nested tables: rows are tables, a matrix a table of rows.
local function matrix(n, base, step)
    local m = {}
    for i = 1, n do
        local row = {}
        for j = 1, n do
            row[j] = base + step * (i - j)
        end
        m[i] = row
    end
    return m
end
local function mul(a, b)
    local n = #a
    local c = {}
    for i = 1, n do
        local arow, row = a[i], {}
        for j = 1, n do
            local s = 0
            for k = 1, n do
                s = s + arow[k] * b[k][j]
            end
            row[j] = s
        end
        c[i] = row
    end
    return c
end
local n = 24
local a = matrix(n, 3, 1)
local b = matrix(n, 1, 2)
local reps = 100
local sum = 0
for r = 0, reps - 1 do
    local c = mul(a, b)
    for i = 1, n do
        local row = c[i]
        for j = 1, n do
            sum = sum + row[j]
        end
    end
    a[1][1] = r
end
print("matrix " .. sum)
