# Procedures of five and six parameters that fill templates.
proc entry {name qty price tax city code} {
    return "$name: $qty x $price + $tax ($city, $code)"
}
proc address {street no zip city country} {
    return "$no $street, $zip $city, $country"
}
proc main {} {
    set reps 150000
    set total 0
    set last ""
    for {set r 0} {$r < $reps} {incr r} {
        set e [entry "widget" $r 250 [expr {$r / 5}] "Lyon" "FR"]
        set a [address "Rue Neuve" [expr {$r + 1}] 69001 "Lyon" "France"]
        incr total [expr {[string length $e] + [string length $a]}]
        set last $e
    }
    puts "template $total $last"
}
main
