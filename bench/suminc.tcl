# Sum a list, pass after pass: the index moves with the loop's own counter.
proc main {} {
    set l {}
    for {set i 0} {$i < 1000} {incr i} {
        lappend l [expr {$i * 3}]
    }
    set n [llength $l]
    set reps 8000
    set s 0
    for {set r 0} {$r < $reps} {incr r} {
        for {set j 0} {$j < $n} {incr j} {
            incr s [lindex $l $j]
        }
    }
    puts "suminc $s"
}
main
