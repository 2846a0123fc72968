# A dispatch loop: a program of operation words, run pass after pass by a
# switch on each word. The registers stay small: dbl and third pull a back.
proc main {} {
    set prog {inc add dbl add third sub inc nop add dbl third}
    set reps 80000
    set a 1
    set b 0
    for {set r 0} {$r < $reps} {incr r} {
        foreach op $prog {
            switch -- $op {
                inc {incr a}
                add {incr b $a}
                dbl {set a [expr {$a * 2}]}
                third {set a [expr {$a / 3}]}
                sub {incr b -7}
                default {incr b}
            }
        }
    }
    puts "dispatch $a $b"
}
main
