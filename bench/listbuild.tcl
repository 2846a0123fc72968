# Grow a list one element at a time.
proc main {} {
    set l {}
    for {set i 0} {$i < 2500000} {incr i} {
        lappend l $i
    }
    set n [llength $l]
    puts "listbuild $n [lindex $l [expr {$n / 2}]] [lindex $l end]"
}
main
