# Count in a hash table keyed by strings: every key, pass after pass.
proc main {} {
    set keys {}
    for {set i 0} {$i < 5000} {incr i} {
        lappend keys key$i
    }
    foreach k $keys {
        set m($k) 0
    }
    for {set p 0} {$p < 1000} {incr p} {
        foreach k $keys {
            incr m($k)
        }
    }
    set sum 0
    set j 0
    foreach k $keys {
        incr sum [expr {$m($k) * $j}]
        incr j
    }
    puts "maps [array size m] $sum"
}
main
