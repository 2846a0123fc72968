// Step budgets count every command once, however it is evaluated: commands
// the evaluator runs in place, and those it starts in place and then hands
// to the usual way, count the same as the rest.
#include <gtest/gtest.h>

#include <string>

#include "builtin.h"
#include "capture_writer.h"
#include "environment.h"
#include "parse.h"

namespace quelm {
namespace {

// The smallest budget under which the script is not stopped.
int StepsOf(const std::string& script) {
  for (int budget = 1; budget < 200; ++budget) {
    CaptureWriter out;
    Env env;
    env.Out = &out;
    (void)env.Push();
    RegisterBuiltins(env);
    RegisterTuringCompleteBuiltins(env);
    env.SetStepBudget(static_cast<uint64_t>(budget));
    std::string diagnostics;
    ParseResult parsed = Parse(env.syms, script + "\n", &diagnostics);
    EXPECT_TRUE(parsed.error.isNil()) << script;
    (void)Eval(env, parsed.value, {});
    if (!env.Interrupted()) return budget;
  }
  return -1;
}

TEST(Steps, EachCommandCountsOnce) {
  struct Case {
    const char* script;
    int steps;
  } cases[] = {
      {"iadd 1 2", 1},
      // The forms of containers are printed the usual way, which can stop.
      {"let l [list 1]\nlet s [sadd \"a\" $l]\nlet t [str $l]", 6},
      {"iadd [iadd 1 2] 3", 2},
      {"let x [iadd [isub 5 2] [imul 2 2]]", 4},
      {"let l [list 4 5]\nlet v [iadd [lget $l 0] [llen $l]]", 6},
      // The outer command cannot take a word: the brackets already ran in
      // place are run again the usual way, and counted once.
      {"let y [iadd [iadd 1 2] x]", 3},
      {"let i 0\nwhile {ilt $i 3} {inc i}", 9},
      {"let m [map]\nmset $m k [iadd [mget $m k] 1]", 5},
      {"to f a {iadd $a 1}\nlet r [f [iadd 1 1]]", 5},
      // A call of a procedure of one command, run in place: the call and the
      // body's command.
      {"to f a b {iadd $a $b}\nlet s 0\nset s [f $s 1]", 5},
      {"to f a {inc a}\nf 1", 3},
      {"to f a {set a 2}\nlet x [f 1]\niadd $x 1", 5},
      // `if` with its condition run in place.
      {"if [ilt 2 1] {iadd 1 1}", 2},
      {"if [ilt 1 2] {iadd 1 1}", 3},
      {"if [ilt 2 1] {iadd 1 1} else {iadd 2 2}", 3},
      {"to f {if [ilt 1 2] {return 5}}\nf", 5},
      // A branch of one command run without the if's frame, and one whose
      // command declines that way (get of a name of the frame).
      {"to f {if [ilt 1 2] {break 5}}\nf", 5},
      {"if [ilt 1 2] {get 1}", 3},
      // Calls of a procedure of two statements taken in one step: stored by
      // `let` and `set`, and as the bracket of another command.
      {"to f a {let b 1\niadd $a $b}\nto g {let r [f 1]\nset r [f $r]\nstr $r}\ng", 12},
      {"to f a {let b 1\niadd $a $b}\nprint \"$1\" [f [f 1]]", 8},
      {"to f a {let b 1\nif [ilt $a 1] {return $b}\nlet c [f [isub $a 1]]}\nf 3", 24},
      // Loop bodies long enough for their statements to run from their
      // caches with the checks made once for the pass.
      {"let i 0\nlet s 0\nwhile {ilt $i 30} {inc i\nset s [iadd $s $i]}", 124},
      {"let i 0\nwhile {ilt $i 36} {let j $i\ninc i\nlet k [iadd $j 1]}", 183},
  };
  for (const Case& c : cases) EXPECT_EQ(StepsOf(c.script), c.steps) << c.script;
}

// A run stopped inside `set l [ladd $l x]`, which may grow the list in its
// binding, leaves the name as it was before the statement.
TEST(Steps, AStopInsideABindingOfItsOwnBracketChangesNothing) {
  const std::string script =
      "let l [list a]\nlet s \"a\"\n"
      "to f {set l [ladd $l b]; set s [sadd $s b]; set l [ladd $l c]}\nf\n";
  // Steps 1-5 bind l and s, define f and call it; then each statement is
  // two steps, set's and its bracket's. A budget of 6 stops the first
  // bracket, 8 the second, 10 the third.
  const char* const seen[] = {"[list a] a",    "[list a] a",      "[list a] a",
                              "[list a b] a",  "[list a b] a",    "[list a b] ab",
                              "[list a b] ab", "[list a b c] ab", "[list a b c] ab"};
  for (int budget = 4; budget <= 12; ++budget) {
    CaptureWriter out;
    Env env;
    env.Out = &out;
    (void)env.Push();
    RegisterBuiltins(env);
    env.SetStepBudget(static_cast<uint64_t>(budget));
    std::string diagnostics;
    ParseResult parsed = Parse(env.syms, script, &diagnostics);
    ASSERT_TRUE(parsed.error.isNil());
    (void)Eval(env, parsed.value, {});
    EXPECT_EQ(ToString(env.Lookup("l")) + " " + ToString(env.Lookup("s")), seen[budget - 4])
        << "budget " << budget;
  }
}

}  // namespace
}  // namespace quelm
