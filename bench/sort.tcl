# Sort N pseudo-random decimal strings.
proc main {} {
    set x 12345
    set l {}
    for {set i 0} {$i < 300000} {incr i} {
        set x [expr {($x * 1103515245 + 12345) % 2147483648}]
        lappend l $x
    }
    set s [lsort $l]
    puts "sort [llength $s] [lindex $s 0] [lindex $s 150000] [lindex $s end]"
}
main
