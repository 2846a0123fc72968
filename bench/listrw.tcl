# Read and write every slot of a list, pass after pass.
proc main {} {
    set l {}
    for {set i 0} {$i < 1000} {incr i} {
        lappend l $i
    }
    for {set p 0} {$p < 3000} {incr p} {
        for {set j 0} {$j < 1000} {incr j} {
            lset l $j [expr {[lindex $l $j] + $j}]
        }
    }
    set sum 0
    foreach v $l {
        incr sum $v
    }
    puts "listrw [llength $l] $sum"
}
main
