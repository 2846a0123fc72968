# Walk a long non-ASCII string by index, summing its code points.
proc main {} {
    set chunk "h\u00e9llo w\u00f6rld \u2211 \u65e5\u672c\u8a9e \u00df\u00e7\u00f8 "
    set s [string repeat $chunk 65536]
    set n [string length $s]
    set sum 0
    for {set i 0} {$i < $n} {incr i} {
        scan [string index $s $i] %c c
        incr sum $c
    }
    puts "strscan $n $sum"
}
main
