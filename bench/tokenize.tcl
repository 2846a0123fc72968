# A tokenizer: scans source text one character at a time, cutting names and
# numbers out of it, pass after pass.
proc main {} {
    set line "total = count1 + 42 * (rate - 7) / base;\n"
    set src [string repeat $line 16]
    set n [string length $src]
    set names 0
    set namelen 0
    set numbers 0
    set numsum 0
    set puncts 0
    set reps 500
    for {set r 0} {$r < $reps} {incr r} {
        set i 0
        while {$i < $n} {
            set c [string index $src $i]
            if {[string is lower $c] || $c eq "_"} {
                set start $i
                incr i
                while {$i < $n && [string is alnum [string index $src $i]]} {
                    incr i
                }
                set word [string range $src $start [expr {$i - 1}]]
                incr names
                incr namelen [string length $word]
            } elseif {[string is digit $c]} {
                set start $i
                incr i
                while {$i < $n && [string is digit [string index $src $i]]} {
                    incr i
                }
                incr numbers
                incr numsum [scan [string range $src $start [expr {$i - 1}]] %d]
            } else {
                if {$c ne " " && $c ne "\n"} {
                    incr puncts
                }
                incr i
            }
        }
    }
    puts "tokenize $names $namelen $numbers $numsum $puncts"
}
main
