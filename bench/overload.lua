-- Dispatch on the type of a value through a table of functions keyed by type.
local size = {
    number = function(v) return v end,
    string = function(s) return #s end,
    table = function(l) return #l end,
}
local join = {
    number = function(a, b) return a + b end,
    string = function(a, b) return a .. b end,
}
local function dispatch(fns, v, ...)
    return fns[type(v)](v, ...)
end
local items = {12, "pear", {1, 2, 3}, -4, "fig", {}, 7, "banana"}
local reps = 60000
local total = 0
for r = 1, reps do
    for _, v in ipairs(items) do
        total = total + dispatch(size, v)
    end
    total = dispatch(join, total, dispatch(size, dispatch(join, "ab", "cd")))
end
print("overload " .. total)
