#!/usr/bin/env python3
"""Writes random quelm programs for the differential test, deterministic by seed.

    generate.py --seed S --count N --out DIR

Program i of seed S is the same on every machine (random.Random seeded with
"S:i"). The programs lean on what evaluators get wrong: builtins and control
commands rebound in the middle of a run (and rebound back), parameters named
like builtins or like the names a frame binds by itself ($1, argc, argv,
RESULT, $0), recursion past the depth limit from every way of calling,
rescuers, break/return/fail through every control command, overloads, host
calls, and the statement shapes the fast evaluator runs in fewer steps. They
print as they go, so a difference shows where it starts; a step bound (given
by the runner) ends those that never would.
"""

import argparse
import os
import random

BUILTIN_SWAPS = [
    ("iadd", "isub"), ("isub", "imul"), ("imul", "iadd"), ("ilt", "igt"), ("ieq", "ilt"),
    ("ilt", "ieq"), ("inc", "dec"), ("set", "let"), ("let", "set"), ("lget", "llen"),
    ("llen", "slen"), ("sadd", "ladd"), ("ladd", "sadd"), ("str", "typeof"), ("if", "switch"),
    ("if", "nop"), ("while", "nop"), ("return", "break"), ("break", "return"), ("ret", "nop"),
    ("switch", "if"), ("leach", "meach"), ("mget", "lget"), ("mset", "lset"), ("do", "nop"),
    ("fail", "return"), ("sget", "lget"), ("slen", "llen"), ("print", "nop"), ("rescue", "nop"),
    ("meach", "leach"), ("switch", "nop"), ("leach", "nop"), ("break", "nop"), ("return", "ret"),
]
SPECIAL = ["1", "2", "argc", "argv", "RESULT", "0"]
VARS = ["a", "b", "x", "y", "n"]
PARAM_NAMES = ["a", "b", "c", "iadd", "ilt", "if", "set", "inc", "print", "return", "switch",
               "leach", "meach", "break", "while"] + SPECIAL
INT_OPS = ["iadd", "isub", "imul", "ilt", "ile", "igt", "ige", "ieq"]
CMP_OPS = ["ilt", "ieq", "igt", "ile"]


class Gen:
    def __init__(self, rnd):
        self.r = rnd
        self.procs = []  # (name, number of parameters)
        self.tag = 0
        self.loop = 0

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def label(self):
        self.tag += 1
        return "t%d" % self.tag

    # ---- values ----
    def literal(self):
        k = self.r.randrange(7)
        if k == 0:
            return str(self.r.randrange(-3, 10))
        if k == 1:
            return self.pick(["0", "1", "2", "-1", "9223372036854775807"])
        if k == 2:
            return '"s%d"' % self.r.randrange(4)
        if k == 3:
            return self.pick(["w", "default", "else", "Int", "true"])
        if k == 4:
            return "$" + self.pick(VARS)
        if k == 5:
            return "$" + self.pick(SPECIAL)
        return "$" + self.pick(["true", "false", "l", "m", "s"])

    def expr(self, d):
        if d <= 0 or self.chance(0.35):
            return self.literal()
        k = self.r.randrange(22)
        e = lambda: self.expr(d - 1)
        if k < 5:
            return "[%s %s %s]" % (self.pick(INT_OPS), self.num(d - 1), self.num(d - 1))
        if k == 5:
            return "[str %s]" % e()
        if k == 6:
            return "[sadd %s %s]" % (self.pick(['"p"', "$s", e()]), e())
        if k == 7:
            return "[list %s]" % " ".join(e() for _ in range(self.r.randrange(3)))
        if k == 8:
            return "[lget $l %s]" % self.pick(["0", "1", e()])
        if k == 9:
            return "[mget $m %s]" % self.pick(["k", "j", e()])
        if k == 10 and self.procs:
            return self.call(d - 1, "[%s]")
        if k == 11 and self.procs:
            name, n = self.pick(self.procs)
            return "[do %s [list %s]]" % (name, " ".join(e() for _ in range(n)))
        if k == 12 and self.procs:
            name, n = self.pick(self.procs)
            return "[host %s %s]" % (name, " ".join(e() for _ in range(n)))
        if k == 13:
            return "[if %s {%s} else {%s}]" % (self.cond(d - 1), self.block(d - 1), self.block(d - 1))
        if k == 14:
            return "[switch %s 1 {%s} w {%s} default {%s}]" % (
                e(), self.block(d - 1), self.block(d - 1), self.block(d - 1))
        if k == 15:
            return "[get %s]" % self.pick(VARS + SPECIAL + ["iadd", "g"])
        if k == 16:
            return "[typeof %s]" % e()
        if k == 17:
            return "[g %s %s]" % (e(), e())
        if k == 18:
            return "[llen $l]"
        if k == 19:
            return "[slen %s]" % self.pick(["$s", e()])
        if k == 20:
            return "[isnil %s]" % e()
        if k == 21 and self.chance(0.5):
            # Getters of getters: pa names a, pp names pa, po names a procedure.
            return "$" * self.r.randrange(2, 5) + self.pick(["pa", "pp", "po", "x", "s"])
        return "[val %s]" % e()

    # Mostly an integer, so that integer commands mostly get integers.
    def num(self, d):
        if self.chance(0.3):
            return self.expr(d)
        if self.chance(0.4):
            return str(self.r.randrange(-2, 6))
        if self.chance(0.3) and d > 0:
            return "[%s %s %s]" % (self.pick(INT_OPS[:3]), self.num(d - 1), self.num(d - 1))
        return "$" + self.pick(["a", "b", "x", "y", "n", "argc", "i0"])

    def cond(self, d):
        if self.chance(0.7):
            return "[%s %s %s]" % (self.pick(CMP_OPS), self.num(d), self.num(d))
        return self.expr(d)

    def call(self, d, shape):
        name, n = self.pick(self.procs)
        given = n + (1 if self.chance(0.15) else 0) - (1 if n and self.chance(0.05) else 0)
        return shape % " ".join([name] + [self.expr(d) for _ in range(given)])

    # ---- statements ----
    def block(self, d):
        return "; ".join(self.stmt(d) for _ in range(self.r.randrange(1, 4)))

    # A branch of an if: often a single small command, of the kinds an if
    # may run without its own frame (and some that read or bind in it).
    def branch(self, d):
        if not self.chance(0.5):
            return self.block(d)
        v, w = self.pick(VARS), self.pick(VARS)
        return self.pick([
            "inc %s" % v, "set %s $%s" % (v, w), "set %s 7" % v, "let %s $%s" % (v, w),
            "iadd $%s 1" % v, "imul $%s $%s" % (v, w), "get 1", "get %s" % v, "typeof $1",
            "lget $l 0", "mset $m k $%s" % v, "return $%s" % v, "return", "break $%s" % v,
            "break", "ret $%s" % v, "sadd $s x", "ilt $%s 2" % v,
        ])

    def printed(self, d):
        return 'print "%s $1\\n" %s' % (self.label(), self.expr(d))

    def stmt(self, d):
        if d <= 0:
            return self.printed(0)
        k = self.r.randrange(41)
        e = lambda: self.expr(d - 1)
        if k < 6:
            return self.printed(d - 1)
        if k == 6:
            return "let %s %s" % (self.pick(VARS), e())
        if k == 7:
            return "set %s %s" % (self.pick(VARS + ["l", "s"]), e())
        if k == 8:
            return "%s %s" % (self.pick(["inc", "dec"]), self.pick(VARS))
        if k == 9:
            return "set l [ladd $l %s]" % e()
        if k == 10:
            return "set s [sadd $s %s]" % e()
        if k == 11:
            return "lset $l %s %s; mset $m %s %s" % (self.pick(["0", "1"]), e(), self.pick(["k", "j"]), e())
        if k == 12:
            return "if %s {%s}" % (self.cond(d - 1), self.branch(d - 1))
        if k == 13:
            return "if %s {%s} %s {%s}" % (self.cond(d - 1), self.branch(d - 1),
                                           self.pick(["else", "otherwise"]), self.branch(d - 1))
        if k == 14:
            i = "i%d" % self.loop
            self.loop += 1
            return "let %s 0; while {ilt $%s %d} {inc %s; %s}" % (i, i, self.r.randrange(1, 5), i, self.block(d - 1))
        if k == 15:
            return "leach %s k v {print \"%s $k $v\\n\"; %s}" % (
                self.pick(["$l", "[list 1 2 3]", "[list a [nop] 3]"]), self.label(), self.block(d - 1))
        if k == 16:
            return "meach $m k v {print \"%s $k\\n\"; %s}" % (self.label(), self.block(d - 1))
        if k == 17:
            return "switch %s 1 {%s} 2 {%s} default {%s}" % (e(), self.block(d - 1), self.block(d - 1), self.block(d - 1))
        if k == 18:
            return "%s %s" % (self.pick(["return", "break", "ret"]), self.pick(["", e(), e() + " " + e()]))
        if k == 19:
            return 'fail "%s $1" %s' % (self.label(), e())
        if k == 20:
            return 'rescue {print "%s rescued $1 [$2] $argc\\n"; %s}' % (self.label(), self.block(d - 1))
        if k == 21:
            return self.rebind(d)
        if k == 22 and self.procs:
            return self.call(d - 1, "%s")
        if k == 23 and self.procs:
            return "let %s %s" % (self.pick(VARS), self.call(d - 1, "[%s]"))
        if k == 24 and self.procs:
            return "set %s %s" % (self.pick(VARS), self.call(d - 1, "[%s]"))
        if k == 25:
            return "{%s}" % self.block(d - 1)
        if k == 26:
            return 'print "%s $1 $2 $3\\n" $argc $RESULT $0' % self.label()
        if k == 27:
            return "to %s %s {%s}" % (self.pick(["f0", "h", "iadd"]), " ".join(self.pick(PARAM_NAMES) for _ in range(self.r.randrange(3))), self.block(d - 1))
        if k == 28:
            return "overload g %s %s" % (self.pick(["iadd", "sadd", "{print \"ov $1 $2\\n\"}", "f0", '"h"']),
                                         self.pick(["Int Int", "String String", "Word Int", "Int", "Unknown Int"]))
        if k == 29:
            return "let %s [%s %s %s]" % (self.pick(VARS), self.pick(INT_OPS), self.num(d - 1), self.num(d - 1))
        if k == 30:
            return "if [%s %s %s] {return %s}" % (self.pick(CMP_OPS), self.num(d - 1), self.num(d - 1), self.literal())
        if k == 31:
            return "do %s [list %s]" % (self.pick(["print", "iadd", "f0", "g"] + [p for p, _ in self.procs]), e())
        if k == 32:
            return "let %s %s" % (self.pick(SPECIAL), e())
        if k == 33 and self.chance(0.5):
            return self.computed(d)
        if k == 34:
            return self.named_write(d)
        if k == 35:
            # A loop writing a parameter's name in the procedure's frame.
            f = "w%d" % self.loop
            self.loop += 1
            return ("to %s a {let i 0; while {ilt $i 2} {inc i; %s a %s; print \"%s $a $i\\n\"}; "
                    "print \"%s $a $argc\\n\" $1}; %s %s" % (
                        f, self.pick(["let", "set"]), self.pick(["[iadd $a 1]", "$1", '"s"', "$i"]),
                        self.label(), self.label(), f, self.num(d - 1)))
        if k == 36:
            return self.control_rebound(d)
        if k == 37:
            return self.leaving(d)
        if k == 38:
            # A loop whose body writes a name the loop's blocks bind ("1",
            # "2", argc, argv), read by the condition on the next pass.
            i = "i%d" % self.loop
            self.loop += 1
            return ('let %s 0; while {print "%s $1 $2 $3 $4\\n" $argc [typeof $1] [typeof $2] [llen $argv]; '
                    'ilt $%s 2} {inc %s; %s %s %s}' % (
                        i, self.label(), i, i, self.pick(["let", "set"]),
                        self.pick(["argc", "argv", "1", "2", "3"]), self.pick(["7", "[list]", "$l", e()])))
        if k == 39:
            # RESULT read after statements that run no code: through get,
            # expand, a template, a computed name, a rescuer.
            return '%s %s; inc n; %s' % (self.pick(["inc", "dec"]), self.pick(VARS), self.pick([
                'print "%s $1\\n" [get RESULT]' % self.label(),
                'print "%s $1\\n" [expand "$RESULT"]' % self.label(),
                'print "%s $RESULT\\n"' % self.label(),
                'print "%s $1\\n" [get [sadd RES ULT]]' % self.label(),
                'rescue {print "%s rescued $1 $2 $3\\n" $RESULT [get RESULT]}; inc n; fail "r"' % self.label(),
            ]))
        return "%s %s %s" % (self.pick(INT_OPS), self.num(d - 1), self.num(d - 1))

    # A control command whose name is rebound (or put back) inside its own
    # block, part way through the run.
    def control_rebound(self, d):
        old, new = self.pick([("switch", "if"), ("switch", "nop"), ("leach", "meach"), ("leach", "nop"),
                              ("meach", "leach"), ("meach", "nop"), ("return", "break"), ("break", "nop")])
        verb = self.pick(["set", "let"])
        flip = "if [ieq $k 1] {%s %s [get %s]}" % (verb, old, self.pick([new, "o_" + old]))
        if old == "switch":
            return "leach [list 1 2 3] k v {switch $v 2 {%s; %s} default {print \"%s $k\\n\"}; %s}" % (
                flip, self.block(d - 1), self.label(), self.block(d - 1))
        if old == "meach":
            return "leach [list 1 2] k v {meach $m mk mv {%s; print \"%s $mk\\n\"}; %s}" % (
                flip, self.label(), self.block(d - 1))
        if old in ("return", "break"):
            return "leach [list 1 2 3] k v {%s; %s $k; print \"%s $k\\n\"}" % (flip, old, self.label())
        return "leach [list 1 2 3] k v {print \"%s $k $v\\n\"; %s; %s}" % (self.label(), flip, self.block(d - 1))

    # break, return or fail from each branch of a switch, leach or meach.
    def leaving(self, d):
        way = self.pick(["break %s" % self.literal(), "return %s" % self.literal(), "ret",
                         'fail "%s"' % self.label(), "break %s %s" % (self.literal(), self.literal())])
        k = self.r.randrange(3)
        if k == 0:
            cases = ["{%s}" % self.pick([way, self.block(d - 1)]) for _ in range(3)]
            return "print \"%s $1\\n\" [switch %s 1 %s w %s default %s]" % (self.label(), self.num(d - 1), *cases)
        if k == 1:
            return "print \"%s $1\\n\" [leach $l k v {if [ieq $k %d] {%s}; %s}]" % (
                self.label(), self.r.randrange(3), way, self.block(d - 1))
        return "print \"%s $1\\n\" [meach $m k v {%s; %s}]" % (self.label(), self.block(d - 1), way)

    # A command whose name is computed, an overload whose target is an
    # overload (the chain may come back on itself), a name rebound to a name
    # held by a getter chain, or an interrupt (the host's, stopping the run
    # at the next command).
    def computed(self, d):
        k = self.r.randrange(5)
        if k == 4:
            return "interrupt"
        if k == 0:
            return "[sadd \"\" %s] %s %s" % (self.pick(["$po", "$pa", "$$pp", "[str $x]", '"g"']),
                                            self.num(d - 1), self.num(d - 1))
        if k == 1:
            return "overload %s %s %s" % (self.pick(["g", "g2", "g3"]), self.pick(["g", "g2", "g3", "iadd"]),
                                          self.pick(["Int Int", "Int", "String String"]))
        if k == 2:
            return "set %s %s" % (self.pick(["pa", "pp", "po"]), self.pick(["a", "pa", "x", "iadd", "f0", "g", "g2"]))
        return "%s %s %s" % (self.pick(["g2", "g3"]), self.num(d - 1), self.num(d - 1))

    # A variable written or read by name where the name, the value or the
    # frame it lands in is unusual: fixed-slot names, names never bound (or
    # never interned), names given as texts, values that are not Ints,
    # brackets that fail or rescue on the way.
    def named_write(self, d):
        name = self.pick(VARS + SPECIAL + ["zz%d" % self.r.randrange(3), '"a"', '"1"', "l", "s"])
        value = self.pick([self.expr(d - 1), "[f0]" if self.procs else "$x", '[rescue {nop}; fail "w"]',
                           "[let q 1]", "[sget $s 0]", "[slen $s]", "[str $s]", "[ladd $l 1]",
                           "[sadd $s 7]", "[lset $l 9 1]", "[mset $m k 5]", "[str 5]"])
        cmd = self.pick(["let", "set", "inc", "dec", "get"])
        if cmd in ("inc", "dec", "get"):
            return 'print "%s $1 $2\\n" [%s %s] $%s' % (self.label(), cmd, name, name.strip('"'))
        return 'print "%s $1 $2\\n" [%s %s %s] $%s' % (self.label(), cmd, name, value, name.strip('"'))

    def rebind(self, d):
        old, new = self.pick(BUILTIN_SWAPS)
        k = self.r.randrange(4)
        if k == 0:
            return "let %s [get %s]" % (old, new)
        if k == 1:
            return "set %s [get %s]" % (old, new)
        if k == 2:
            return "to %s a b {print \"%s $a $b\\n\"; %s}" % (old, self.label(), self.block(max(0, d - 2)))
        return "let %s [get o_%s]" % (old, old)  # back to the builtin

    def proc(self, name, d):
        params = [self.pick(PARAM_NAMES if self.chance(0.4) else ["a", "b", "c"]) for _ in range(self.r.randrange(4))]
        if self.chance(0.3):
            # One command that reads or writes a name: a parameter, or one
            # of the caller's.
            p, q = self.pick(params or VARS), self.pick(VARS + params)
            body = self.pick(["inc %s" % p, "dec %s" % q, "set %s $%s" % (p, q), "set %s %s" % (q, self.num(0)),
                              "get %s" % p, "iadd $%s $%s" % (p, q), "ladd $%s $%s" % (p, q), "str $%s" % q,
                              "sadd $%s $%s" % (q, p), "lget $%s 0" % p, "isnil $%s" % p])
            self.procs.append((name, len(params)))
            return "to %s %s {%s}" % (name, " ".join(params), body)
        body = []
        if self.chance(0.4):
            body.append("if [%s $%s %s] {return %s}" % (self.pick(CMP_OPS), self.pick(params or ["a"]), self.num(0), self.literal()))
        body += [self.stmt(d) for _ in range(self.r.randrange(1, 4))]
        self.procs.append((name, len(params)))
        return "to %s %s {\n  %s\n}" % (name, " ".join(params), "\n  ".join(body))

    # Recursion past the depth limit through one way of calling.
    def deep(self):
        self.procs.append(("r", 1))
        step = "[iadd $n 1]"
        ways = [
            "r %s" % step,
            "let x [r %s]" % step,
            "print \"\" [str [r %s]]" % step,
            "do r [list %s]" % step,
            "if $true {r %s}" % step,
            "let j 0; while {ilt $j 1} {inc j; r %s}" % step,
            "switch 1 1 {r %s}" % step,
            "switch w 1 {nop} w {return [r %s]}" % step,
            "leach [list 1] k v {break [r %s]}" % step,
            "leach [list 1] k v {r %s}" % step,
            "meach $m k v {r %s}" % step,
            "host r %s" % step,
            "rr %s" % step,
            "{r %s}" % step,
        ]
        way = self.pick(ways)
        guard = ""
        if self.chance(0.3):
            guard = 'rescue {print "deep rescued $1 at $n\\n"}; '
        pre = ""
        if "rr" in way:
            pre = "overload rr r Int\n"
        # Past 150 levels the recursion stops, which only a rescuer's higher
        # limit lets it reach.
        return '%sto r n {%slset $l 0 $n; if [igt $n 150] {return $n}; %s}\nlet l [list 0]\nr 0\nprint "deepest $1\\n" [lget $l 0]' % (pre, guard, way)

    def program(self):
        out = ["# generated"]
        out.append("let l [list 1 2]; let m [map k 1 j w]; let s \"x\"; let a 1; let b 2; let x 3; let y 4; let n 0")
        out.append(" ".join("let o_%s [get %s];" % (o, o) for o in sorted({p for pair in BUILTIN_SWAPS for p in pair})))
        out.append("overload g iadd Int Int; overload g2 g Int Int; overload g3 g2 Int Int")
        out.append("let pa a; let pp pa; let po %s" % self.pick(["iadd", "g", "g2", "f0"]))
        for i in range(self.r.randrange(1, 4)):
            out.append(self.proc("f%d" % i, 3))
        if self.chance(0.35):
            out.append(self.deep())
        # Units: procedures whose rescuer ends a failure there, so that the
        # program goes on after it; and plain top-level statements.
        for u in range(self.r.randrange(2, 6)):
            body = "; ".join(self.stmt(4) for _ in range(self.r.randrange(1, 4)))
            if self.chance(0.7):
                out.append('to u%d {rescue {print "u%d rescued $1\\n"}; %s}\nu%d' % (u, u, body, u))
            else:
                out.append(body)
        out.append('print "end $1 $2 $3\\n" $a $l $RESULT')
        return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    for i in range(a.first, a.first + a.count):
        text = Gen(random.Random("%d:%d" % (a.seed, i))).program()
        with open(os.path.join(a.out, "p%06d.qm" % i), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
