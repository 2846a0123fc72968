# Count to N with while and incr.
proc main {} {
    set i 0
    while {$i < 15000000} {
        incr i
    }
    puts "loop $i"
}
main
