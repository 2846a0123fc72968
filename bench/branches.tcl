# Loop bodies that branch: foreach over numbers and over a dict, each
# element sorted into one of several cases.
proc main {} {
    set nums {}
    for {set i 0} {$i < 2000} {incr i} {
        lappend nums [expr {$i * 7 - 5000}]
    }
    set stock [dict create]
    for {set i 0} {$i < 300} {incr i} {
        dict set stock item$i [expr {$i * 3 - 400}]
    }
    set reps 600
    set neg 0
    set small 0
    set even 0
    set odd 0
    set low 0
    set high 0
    for {set r 0} {$r < $reps} {incr r} {
        foreach v $nums {
            if {$v < 0} {
                incr neg
            } elseif {$v < 100} {
                incr small
            } elseif {$v % 2 == 0} {
                incr even
            } else {
                incr odd
            }
        }
        dict for {name qty} $stock {
            if {$qty < 0} {
                incr low [expr {-$qty}]
            } elseif {$qty > 300} {
                incr high $qty
            } else {
                incr high
            }
        }
    }
    puts "branches $neg $small $even $odd $low $high"
}
main
