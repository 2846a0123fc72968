// What an interpreter keeps of the names and values it no longer uses: names
// only looked up are never interned, names nothing binds or holds are swept
// between statements, and the values of an interpreter, cycles included, go
// with it, but for what a host still holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "builtin.h"
#include "capture_writer.h"
#include "environment.h"
#include "parse.h"
#include "quelm/quelm.h"

namespace quelm {
namespace {

// An interpreter running scripts as the program runs a file: a statement at
// a time.
struct Session {
  CaptureWriter out;
  Env env;
  Session() {
    env.Out = &out;
    (void)env.Push();
    RegisterBuiltins(env);
    RegisterTuringCompleteBuiltins(env);
  }
  // What the script printed; a failure is appended as "error: MESSAGE".
  std::string Run(const std::string& script) {
    out.text.clear();
    const std::string text = script + "\n";
    ScriptReader reader(env.syms, text);
    ParseResult checked = reader.Check();
    EXPECT_TRUE(checked.error.isNil()) << script << ": " << ToString(checked.error);
    struct Statements final : StatementSource {
      explicit Statements(ScriptReader& r) : reader(r) {}
      Value Next() override { return reader.Next(); }
      ScriptReader& reader;
    } statements(reader);
    Result r = EvalStatements(env, statements, {});
    if (r.effect.flow == FailFlow) out.text += "error: " + ToString(r.effect.value);
    return out.text;
  }
};

TEST(Names, LookupsThatOnlyReadInternNothing) {
  // Each runs over 2000 names never seen before, inside one statement (so no
  // sweep runs meanwhile), and must leave the table as it found it.
  const char* lookups[] = {
      R"(get [sadd "v" $i])",
      R"(let w [sadd "w" $i]; nop $$w)",
      R"(expand [sadd "$x" $i])",
      R"(print [sadd "$y" $i])",
      "get [list $i]",
      R"(to f k {rescue {return 0}; set [sadd "s" $k] 1}; f $i)",
      R"(to f k {rescue {return 0}; do [sadd "d" $k] [list]}; f $i)",
      R"(to f k {rescue {return 0}; [sadd "c" $k] 1}; f $i)",
  };
  for (const char* lookup : lookups) {
    Session s;
    const std::string loop =
        std::string("let i 0\nwhile {ilt $i 2000} {") + lookup + "; inc i}\nlet i 0";
    // Once, for the names the loop itself interns.
    (void)s.Run(loop);
    const size_t before = s.env.syms.size();
    (void)s.Run(loop);
    EXPECT_EQ(s.env.syms.size(), before) << lookup;
  }
}

TEST(Names, PositionalAndSpecialNamesStillResolveFromText) {
  Session s;
  // "37" was never interned before the call looks it up by its text.
  std::string call =
      "to f {list [get [sadd \"3\" \"7\"]] [get [sadd \"arg\" \"c\"]] [expand \"${3}${9}\"]}\n"
      "print \"$1\\n\" [f";
  for (int i = 1; i <= 40; ++i) call += " a" + std::to_string(i);
  call += "]";
  EXPECT_EQ(s.Run(call), "[list a37 40 a3a9]\n");
}

TEST(Names, NamesBoundOnlyInPoppedFramesAreSweptBetweenStatements) {
  Session s;
  // Five statements, each binding 20000 new names in frames that are gone
  // when it ends.
  std::string script = R"(to bindmany k {let i 0; while {ilt $i 20000} {
                           let [sadd [sadd "v" $k] [sadd "_" $i]] $i; inc i}})";
  for (int k = 0; k < 5; ++k) script += "\nbindmany " + std::to_string(k);
  (void)s.Run(script);
  // At most the names of the last statement and the sweep's slack remain.
  EXPECT_LT(s.env.syms.size(), 50000u);
  (void)s.env.syms.Sweep();
  EXPECT_LT(s.env.syms.size(), 1000u);
}

TEST(Names, NamesSomethingHoldsOutliveASweep) {
  Session s;
  ASSERT_EQ(s.Run(R"(to bindit name {let $name 1; get $name}
let kept [sadd "held" "name"]
bindit $kept
bindit [sadd "gone" "name"]
to body p {let inner [sadd $p "1"]; return [list $inner $p]}
let m [map]
mset $m key [to inmap q {return $q}])"),
            "");
  Symbol* held = s.env.syms.Find("heldname");
  ASSERT_NE(held, nullptr);
  ASSERT_NE(s.env.syms.Find("gonename"), nullptr);
  (void)s.env.syms.Sweep();
  // The string kept in a variable holds its name; the one dropped did not.
  EXPECT_EQ(s.env.syms.Find("heldname"), held);
  EXPECT_EQ(s.env.syms.Find("gonename"), nullptr);
  // The names of procedures' parameters and bodies are held by them, bound
  // or not.
  EXPECT_NE(s.env.syms.Find("inner"), nullptr);
  EXPECT_NE(s.env.syms.Find("q"), nullptr);
  EXPECT_EQ(s.Run(R"(let g [mget $m key]
print "$1 $2\n" [body "x"] [g 7])"),
            "[list x1 x] 7\n");
  // A name swept away is interned again when it is bound again.
  EXPECT_EQ(s.Run(R"(print "$1\n" [bindit [sadd "gone" "name"]])"), "1\n");
}

// A host's procedure that tells when it is freed.
struct Probe final : HostProc {
  explicit Probe(bool* f) : freed(f) {}
  ~Probe() override { *freed = true; }
  Result Call(Env&, ArgSpan) override { return Value(); }
  bool* freed;
};

TEST(Cycles, ValuesThatHoldThemselvesGoWithTheirInterpreter) {
  const char* cycles[] = {
      "let l [list 1]; lset $l 0 $l; lset $l 0 [list $l $probe]",
      "let m [map]; mset $m self $m; mset $m p $probe",
      "let a [list 1]; let b [map]; mset $b a $a; lset $a 0 [list $b $probe]",
      "let l [list 1 2]; let s [lslice $l 0 1]; lset $l 1 [map k $s p $probe]",
      "let l [list 1]; lset $l 0 [to g $l {}]; let d [to h $probe {}]; lset $l 0 [list $d $l]",
  };
  for (const char* cycle : cycles) {
    bool freed = false;
    {
      Session s;
      (void)s.env.Define("probe", Value(new Proc(std::make_unique<Probe>(&freed))), -1);
      ASSERT_EQ(s.Run(std::string("to make {") + cycle + "}\nmake\nset probe 0"), "") << cycle;
      // Nothing holds the cycle but itself.
      EXPECT_FALSE(freed) << cycle;
      // What the frames hold is live: collecting leaves it.
      ASSERT_EQ(s.Run("let keep [list 1]\nlset $keep 0 $keep"), "");
      EXPECT_GT(s.env.cycles.Collect(), 0u) << cycle;
      EXPECT_TRUE(freed) << cycle;
      EXPECT_EQ(s.Run("print \"$1\\n\" $keep"), "[list [...]]\n");
    }
  }
}

// Host procedures that count how many of them were freed.
int probesFreed = 0;
struct CountedProbe final : HostProc {
  ~CountedProbe() override { ++probesFreed; }
  Result Call(Env&, ArgSpan) override { return Value(); }
};
Result NewProbe(Env&, ArgSpan) { return Value(new Proc(std::make_unique<CountedProbe>())); }

TEST(Cycles, CyclesNothingHoldsAreFreedBetweenStatements) {
  probesFreed = 0;
  {
    Session s;
    s.env.Register("probe", NewProbe, "");
    std::string script = "to make {let l [list 1]; lset $l 0 [list $l [probe]]}";
    for (int i = 0; i < 1000; ++i) script += "\nmake";
    // A cycle that the global frame holds stays.
    script += "\nlet kept [list 1]\nlset $kept 0 [list $kept [probe]]";
    ASSERT_EQ(s.Run(script), "");
    // All but those made since the last collection.
    EXPECT_GT(probesFreed, 800);
    EXPECT_LT(probesFreed, 1000);
    EXPECT_EQ(s.Run("print \"$1\\n\" [llen [lget $kept 0]]"), "2\n");
  }
  EXPECT_EQ(probesFreed, 1001);
}

TEST(Cycles, AHandleKeepsWhatItHoldsAfterItsInterpreterEnds) {
  Handle name, proc, list;
  {
    Interpreter in;
    // A string used as a name remembers its symbol; a procedure holds the
    // names of its parameters and body; a list held by the host is also
    // held by a cycle that nothing else holds.
    name = in.Run(R"(let n [sadd "some" "name"]; let $n "one"; return $n)").value;
    proc = in.Run("to f a {return [sadd $a $somename]}").value;
    ASSERT_EQ(in.Run(R"(f "x")").text(), "xone");
    list = in.Run("let l [list 1]; let k [list x]; lset $l 0 [map l $l k $k]; return $k").value;
  }
  EXPECT_EQ(name.text(), "somename");
  EXPECT_EQ(proc.type(), "Defined");
  EXPECT_EQ(list.text(), "[list x]");
  // Letting go of them frees them, and the names they held, at last (the
  // sanitizers' and valgrind's runs of this test check that).
  name = proc = Handle();
}

}  // namespace
}  // namespace quelm
