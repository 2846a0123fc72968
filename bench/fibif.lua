-- Recursive Fibonacci as one if/else whose value is the result.
local function fib(n)
    if n < 2 then
        return n
    else
        return fib(n - 1) + fib(n - 2)
    end
end
local reps = 1060
local s = 0
for r = 1, reps do
    s = s + fib(15)
end
print("fibif " .. s)
