# Calls nested as arguments of calls.
proc sq {x} {expr {$x * $x}}
proc add {a b} {expr {$a + $b}}
proc half {x} {expr {$x / 2}}
proc clamp {x lo hi} {
    if {$x < $lo} {return $lo}
    if {$x > $hi} {return $hi}
    return $x
}
proc main {} {
    set reps 400000
    set s 0
    for {set i 0} {$i < $reps} {incr i} {
        set s [add $s [clamp [add [sq [half $i]] [half [sq $i]]] 100 [sq 3000]]]
    }
    puts "nested $s"
}
main
