# Sum a list, pass after pass: the index moves by an explicit assignment.
proc main {} {
    set l {}
    for {set i 0} {$i < 1000} {incr i} {
        lappend l [expr {$i * 3}]
    }
    set n [llength $l]
    set reps 8000
    set s 0
    for {set r 0} {$r < $reps} {incr r} {
        set j 0
        while {$j < $n} {
            set s [expr {$s + [lindex $l $j]}]
            set j [expr {$j + 1}]
        }
    }
    puts "sumset $s"
}
main
