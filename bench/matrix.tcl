# Matrix product over nested lists: rows are lists, a matrix a list of rows.
proc matrix {n base step} {
    set m {}
    for {set i 0} {$i < $n} {incr i} {
        set row {}
        for {set j 0} {$j < $n} {incr j} {
            lappend row [expr {$base + $step * ($i - $j)}]
        }
        lappend m $row
    }
    return $m
}
proc mul {a b} {
    set n [llength $a]
    set c {}
    foreach arow $a {
        set row {}
        for {set j 0} {$j < $n} {incr j} {
            set s 0
            for {set k 0} {$k < $n} {incr k} {
                incr s [expr {[lindex $arow $k] * [lindex $b $k $j]}]
            }
            lappend row $s
        }
        lappend c $row
    }
    return $c
}
proc main {} {
    set n 24
    set a [matrix $n 3 1]
    set b [matrix $n 1 2]
    set reps 100
    set sum 0
    for {set r 0} {$r < $reps} {incr r} {
        set c [mul $a $b]
        foreach row $c {
            foreach v $row {
                incr sum $v
            }
        }
        lset a 0 0 $r
    }
    puts "matrix $sum"
}
main
