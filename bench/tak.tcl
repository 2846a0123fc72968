# Recursion of three parameters: the Takeuchi function.
proc tak {x y z} {
    if {$y >= $x} {
        return $z
    }
    tak [tak [expr {$x - 1}] $y $z] [tak [expr {$y - 1}] $z $x] [tak [expr {$z - 1}] $x $y]
}
proc main {} {
    set reps 1500
    set s 0
    for {set r 0} {$r < $reps} {incr r} {
        incr s [tak 12 8 4]
    }
    puts "tak $s"
}
main
