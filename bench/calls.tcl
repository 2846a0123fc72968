# Call a two-parameter procedure N times.
proc add {a b} {
    expr {$a + $b}
}
proc main {} {
    set s 0
    for {set i 0} {$i < 1500000} {incr i} {
        set s [add $s $i]
    }
    puts "calls $s"
}
main
