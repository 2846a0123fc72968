# Recursion whose value is an if/else: the sum of a range, halved until a
# range holds a single number.
proc rsum {lo hi} {
    if {$lo == $hi} {
        return $lo
    } else {
        set mid [expr {($lo + $hi) / 2}]
        expr {[rsum $lo $mid] + [rsum [expr {$mid + 1}] $hi]}
    }
}
proc main {} {
    set reps 600
    set s 0
    for {set r 0} {$r < $reps} {incr r} {
        incr s [rsum $r [expr {$r + 1000}]]
    }
    puts "rsum $s"
}
main
