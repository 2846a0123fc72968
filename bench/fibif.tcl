# Recursive Fibonacci as one if/else whose value is the result.
proc fib {n} {
    if {$n < 2} {
        return $n
    } else {
        expr {[fib [expr {$n - 1}]] + [fib [expr {$n - 2}]]}
    }
}
proc main {} {
    set reps 1060
    set s 0
    for {set r 0} {$r < $reps} {incr r} {
        incr s [fib 15]
    }
    puts "fibif $s"
}
main
