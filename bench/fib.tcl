# Recursive Fibonacci, repeated.
proc fib {n} {
    if {$n < 2} {
        return $n
    }
    expr {[fib [expr {$n - 1}]] + [fib [expr {$n - 2}]]}
}
proc main {} {
    set s 0
    for {set r 0} {$r < 250} {incr r} {
        incr s [fib 18]
    }
    puts "fib $s"
}
main
