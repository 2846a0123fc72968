# Sum a list, pass after pass: each element handed out by the loop.
proc main {} {
    set l {}
    for {set i 0} {$i < 1000} {incr i} {
        lappend l [expr {$i * 3}]
    }
    set n [llength $l]
    set reps 8000
    set s 0
    for {set r 0} {$r < $reps} {incr r} {
        foreach v $l {
            incr s $v
        }
    }
    puts "sumeach $s"
}
main
