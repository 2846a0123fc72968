// Interrupting long work through the embedding interface: from another
// thread, while builtins that take long are running, and at the next command.
#include <quelm/quelm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using quelm::Handle;
using quelm::Interpreter;
using quelm::NativeCall;
using quelm::Outcome;
using Status = quelm::Outcome::Status;
using Clock = std::chrono::steady_clock;

// An interpreter with a command `go` that tells the test the long part of
// a script is starting, and whose output is kept.
struct Host {
  Host() {
    in.SetOutput([this](std::string_view b) { out += b; });
    in.Register(
        "go",
        [this](NativeCall&) {
          started = true;
          return Handle();
        },
        "");
  }
  // Runs `script` on a thread of its own, interrupts it a moment after `go`
  // and gives the seconds the run took to stop after the interrupt.
  double InterruptAfterGo(const std::string& script, Outcome& o) {
    started = false;
    std::atomic<bool> done{false};
    Clock::time_point end;
    std::thread runner([&] {
      o = in.Run(script);
      end = Clock::now();
      done = true;
    });
    for (int i = 0; !started && !done && i < 60000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point asked = Clock::now();
    in.Interrupt();
    runner.join();
    return std::chrono::duration<double>(end - asked).count();
  }
  Interpreter in;
  std::string out;
  std::atomic<bool> started{false};
};

// A text of 2^20 letters, made in twenty steps.
constexpr const char* kText =
    "let s \"ab\"\nlet i 1\nwhile {ilt $i 20} {set s [sadd $s $s]; inc i}\n";

TEST(Interrupt, StopsLongBuiltinsWithinAFractionOfASecond) {
  struct Case {
    const char* name;
    const char* setup;
    const char* work;  // runs for good, or for far longer than the bound
  } cases[] = {
      // Nothing long: the interrupt is seen by the next command.
      {"a loop of small commands", "let i 0\nlet j 0", "while {true} {inc i; set j [iadd $i 1]}"},
      {"lsort in a loop", "let big [lslice [runes $s] 0 100000]", "while {true} {lsort $big}"},
      {"one long lsort", "let big [runes $s]", "lsort [list $big $big $big]"},
      {"runes", "", "while {true} {runes $s}"},
      {"leach with an empty body", "let big [runes $s]", "while {true} {leach $big k v {}}"},
      {"meach with an empty body",
       "let m [map]\nlet i 0\nwhile {ilt $i 50000} {mset $m $i $i; inc i}",
       "while {true} {meach $m k v {}}"},
      // A value whose printed form doubles with each level of sharing: a
      // form of 2^40 elements, which printing cannot finish.
      {"printing a shared value", "let x 1\nlet i 0\nwhile {ilt $i 40} {set x [list $x $x]; inc i}",
       "print \"$1\" $x"},
      {"its text", "let x 1\nlet i 0\nwhile {ilt $i 40} {set x [list $x $x]; inc i}", "str $x"},
      {"sorting it", "let x 1\nlet i 0\nwhile {ilt $i 40} {set x [list $x $x]; inc i}",
       "lsort [list $x $x]"},
      {"naming it", "let x 1\nlet i 0\nwhile {ilt $i 40} {set x [list $x $x]; inc i}", "get $x"},
      // `to` names its parameters by their printed forms, but only once a
      // call needs them.
      {"a procedure whose parameters double",
       "let x 1\nlet i 0\nwhile {ilt $i 40} {set x [to f $x $x {}]; inc i}\nlet f $x", "f 1 2"},
      {"a command named by it", "let x 1\nlet i 0\nwhile {ilt $i 40} {set x [list $x $x]; inc i}",
       "[val $x] 1 2"},
  };
  for (const Case& c : cases) {
    Host h;
    Outcome o;
    const double took =
        h.InterruptAfterGo(std::string(kText) + c.setup + "\ngo\n" + c.work + "\nprint after\n", o);
    EXPECT_EQ(o.status, Status::Interrupted) << c.name << ": " << o.error;
    EXPECT_EQ(o.error, "interrupted") << c.name;
    EXPECT_LT(took, 0.5) << c.name;
    EXPECT_EQ(h.out, "") << c.name;
    // The interpreter is as usable as before.
    EXPECT_EQ(h.in.Run("iadd 1 2").text(), "3") << c.name;
  }
}

// Defining procedures over values whose printed forms double costs nothing
// until a form is needed, so a step limit bounds such a script's time.
TEST(Interrupt, ProceduresOverSharedValuesAreDefinedAtOnce) {
  Host h;
  h.in.SetStepLimit(1000);
  const Clock::time_point start = Clock::now();
  Outcome o =
      h.in.Run("let x 1\nlet i 0\nwhile {ilt $i 40} {set x [to f $x $x {}]; inc i}\ntypeof $x");
  EXPECT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(o.text(), "Defined");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
  // Parameters are named by their printed forms all the same: at the first
  // call when no form can change, at once when one can.
  o = h.in.Run("to g [to h q {}] {get [to h q {}]}\ng 5");
  EXPECT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(o.text(), "5");
  o = h.in.Run("let l [list a]\nto g $l [to h q {}] {get [list a]}\nlset $l 0 b\ng 6 7");
  EXPECT_TRUE(o.ok()) << o.error;
  EXPECT_EQ(o.text(), "6");
}

// An interrupt takes effect at the next command, however many ran before.
TEST(Interrupt, TakesEffectAtTheNextCommand) {
  for (const char* script : {
           "stop\nprint after\n",
           "let i 0\nwhile {ilt $i 100} {inc i}\nstop\nprint after\n",
           "let i 0\nwhile {true} {inc i; if [ieq $i 100] {stop}; print \"$i \"}\n",
           "to f n {stop; print after}\nf 1\n",
       }) {
    Interpreter in;
    std::string out;
    in.SetOutput([&](std::string_view b) { out += b; });
    in.Register(
        "stop",
        [&in](NativeCall&) {
          in.Interrupt();
          return Handle();
        },
        "");
    Outcome o = in.Run(script);
    EXPECT_EQ(o.status, Status::Interrupted) << script;
    EXPECT_EQ(out.find("after"), std::string::npos) << script;
    EXPECT_EQ(out.find("100"), std::string::npos) << script;
  }
}

}  // namespace
