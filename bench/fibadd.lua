-- Recursive Fibonacci whose body ends in the sum of the two calls.
local function fib(n)
    if n < 2 then
        return n
    end
    return fib(n - 1) + fib(n - 2)
end
local reps = 1060
local s = 0
for r = 1, reps do
    s = s + fib(15)
end
print("fibadd " .. s)
