-- Recursive Fibonacci, repeated.
local function fib(n)
    if n < 2 then
        return n
    end
    return fib(n - 1) + fib(n - 2)
end
local s = 0
for r = 1, 250 do
    s = s + fib(18)
end
print("fib " .. s)
