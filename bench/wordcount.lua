-- A word count: a text of words from a vocabulary, counted in a table that
-- starts empty, a missing word showing up as nil.
local vocab = {}
for i = 0, 599 do
    vocab[#vocab + 1] = "w" .. i * 37
end
local words = {}
local j = 0
for i = 1, 12000 do
    words[i] = vocab[j + 1]
    j = (j + 7) % #vocab
end
local reps = 150
local distinct, weight = 0, 0
for r = 1, reps do
    local counts = {}
    for _, w in ipairs(words) do
        local c = counts[w]
        if c == nil then
            counts[w] = 1
        else
            counts[w] = c + 1
        end
    end
    for w, c in pairs(counts) do
        weight = weight + c * #w
        distinct = distinct + 1
    end
end
print("wordcount " .. distinct .. " " .. weight)
