# A word count: a text of words from a vocabulary, counted in a dict that
# starts empty.
proc main {} {
    set vocab {}
    for {set i 0} {$i < 600} {incr i} {
        lappend vocab w[expr {$i * 37}]
    }
    set nv [llength $vocab]
    set words {}
    set j 0
    for {set i 0} {$i < 12000} {incr i} {
        lappend words [lindex $vocab $j]
        set j [expr {($j + 7) % $nv}]
    }
    set reps 150
    set distinct 0
    set weight 0
    for {set r 0} {$r < $reps} {incr r} {
        set counts [dict create]
        foreach w $words {
            dict incr counts $w
        }
        dict for {w c} $counts {
            incr weight [expr {$c * [string length $w]}]
        }
        incr distinct [dict size $counts]
    }
    puts "wordcount $distinct $weight"
}
main
