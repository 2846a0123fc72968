# Dispatch on the kind of a value: each item is tagged with its kind, and the
# command that handles it is named after the tag.
proc size_int {v} {return $v}
proc size_str {s} {string length $s}
proc size_list {l} {llength $l}
proc size {item} {size_[lindex $item 0] [lindex $item 1]}
proc join_int {a b} {expr {$a + $b}}
proc join_str {a b} {return $a$b}
proc main {} {
    set items {{int 12} {str pear} {list {1 2 3}} {int -4} {str fig} {list {}} {int 7} {str banana}}
    set reps 60000
    set total 0
    for {set r 0} {$r < $reps} {incr r} {
        foreach item $items {
            incr total [size $item]
        }
        set total [join_int $total [size [list str [join_str ab cd]]]]
    }
    puts "overload $total"
}
main
