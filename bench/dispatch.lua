-- A dispatch loop: a program of operation words, run pass after pass by a
-- chain of tests on each word. The registers stay small: dbl and third pull a back.
local prog = {"inc", "add", "dbl", "add", "third", "sub", "inc", "nop", "add", "dbl", "third"}
local reps = 80000
local a, b = 1, 0
for r = 1, reps do
    for _, op in ipairs(prog) do
        if op == "inc" then
            a = a + 1
        elseif op == "add" then
            b = b + a
        elseif op == "dbl" then
            a = a * 2
        elseif op == "third" then
            a = math.floor(a / 3)
        elseif op == "sub" then
            b = b - 7
        else
            b = b + 1
        end
    end
end
print("dispatch " .. a .. " " .. b)
