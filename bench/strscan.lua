-- Walk a long non-ASCII string, summing its code points.
local chunk = "h\u{e9}llo w\u{f6}rld \u{2211} \u{65e5}\u{672c}\u{8a9e} \u{df}\u{e7}\u{f8} "
local s = string.rep(chunk, 65536)
local n, sum = 0, 0
for _, c in utf8.codes(s) do
    n = n + 1
    sum = sum + c
end
print("strscan " .. n .. " " .. sum)
