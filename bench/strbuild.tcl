# Grow a string by appending the decimal form of each counter value.
proc main {} {
    set s ""
    for {set i 0} {$i < 3000000} {incr i} {
        append s $i
    }
    puts "strbuild [string length $s]"
}
main
