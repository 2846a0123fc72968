// The depth at which the overflow failure comes, for each way of calling a
// procedure that calls itself: a table, the same for every evaluator (the
// debug build runs it with the fast one, the reference build with the plain
// one). Each procedure records the level it reached before it calls itself
// again, so the table gives the deepest level whose first statement ran.
//
// The frames the rules count: a command 1, a bracketed command 1 more, a
// procedure call 1, a rescuer 1; the builtins that run a block (if, while,
// switch, leach, meach, do) run it in their own command's frame; an overload
// runs its target in the frame of the command that called it; a host command
// calling back through the API pushes 1 for the call. The limit is 80 frames,
// 10000 while a rescuer runs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <quelm/quelm.h>

#include <string>

namespace {

const char* const kOverflow =
    "PROGRAM HAS DISAPPEARED INTO THE BLACK LAGOON - too much recursion or function calls";

struct Way {
  const char* name;
  const char* before;  // run at the top level once r is defined
  const char* call;    // how r calls itself, n + 1 being [iadd $n 1]
  int deepest;         // the deepest level reached, the first being 1
  // Whether the run ends with the overflow failure: a while whose condition
  // fails ends normally, and a rescuer ends the failure.
  bool fails = true;
};

struct WayRun {
  const Way* way;
  quelm::Outcome outcome;
  std::string deepest;
};

// A host command that calls a procedure back through the API, as hosts do.
void RegisterHost(quelm::Interpreter& interp) {
  interp.Register(
      "host",
      [](quelm::NativeCall& call) {
        std::vector<quelm::Handle> args;
        for (std::size_t i = 1; i < call.size(); ++i) args.push_back(call[i]);
        quelm::Outcome out = call.interpreter().Call(call[0].text(), args);
        if (!out.ok()) return call.Fail(out.error);
        return out.value;
      },
      "host NAME ARG...: calls NAME through the API");
}

void* RunWay(void* arg) {
  WayRun& run = *static_cast<WayRun*>(arg);
  quelm::Interpreter interp;
  interp.SetOutput(quelm::Sink());
  RegisterHost(interp);
  std::string script = std::string("let l [list 0]\nto r n {lset $l 0 $n; ") + run.way->call +
                       "}\n" + run.way->before + "\nr 1\n";
  run.outcome = interp.Run(script);
  run.deepest = interp.Get("l").at(0).text();
  return nullptr;
}

// Runs `fn(arg)` on a thread with a large native stack, so that only the
// frame limits end the recursion, never the guard of the native stack.
void OnLargeStack(void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 30);
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attr, fn, arg), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

WayRun RunOnLargeStack(const Way& way) {
  WayRun run{&way, {}, {}};
  OnLargeStack(RunWay, &run);
  return run;
}

TEST(OverflowDepth, EachWayOfCalling) {
  const Way ways[] = {
      // 2 frames a level (the command, the call): level 39 is at 79 frames,
      // and its lset would be the 80th.
      {"statement", "", "r [iadd $n 1]", 38},
      {"nested block", "", "{r [iadd $n 1]}", 38},
      {"return", "", "return [r [iadd $n 1]]", 19},
      // 4 frames a level: the command, the bracket, its command, the call.
      {"bracket of let", "", "let x [r [iadd $n 1]]", 19},
      {"bracket of set", "let x 0", "set x [r [iadd $n 1]]", 19},
      {"bracket of a builtin", "", "iadd [r [iadd $n 1]] 1", 19},
      {"bracket of a bracket", "", "let x [str [r [iadd $n 1]]]", 13},
      // 2 frames a level, but the list's bracket and the one inside it need
      // 4 more at the deepest level.
      {"do", "", "do r [list [iadd $n 1]]", 37},
      // 3 frames a level: the command that runs the block, the command in
      // the block, the call. In while, the deepest level's condition is what
      // overflows, and a failing condition ends the loop normally.
      {"if body", "", "if $true {r [iadd $n 1]}", 26},
      {"if condition", "", "if [r [iadd $n 1]] {nop}", 19},
      {"else body", "", "if $false {nop} else {r [iadd $n 1]}", 26},
      {"while body", "", "let j 0; while {ilt $j 1} {inc j; r [iadd $n 1]}", 26, false},
      {"while condition", "", "while {r [iadd $n 1]} {nop}", 26, false},
      {"switch body", "", "switch 1 1 {r [iadd $n 1]}", 26},
      {"switch default", "", "switch 1 2 {nop} default {r [iadd $n 1]}", 26},
      {"leach body", "", "leach [list 1] k v {r [iadd $n 1]}", 26},
      {"meach body", "", "meach [map k 1] k v {r [iadd $n 1]}", 26},
      // 2 frames a level, the target running in the frame of the command;
      // a block target's command then adds 1 more.
      {"overload", "overload rr r Int", "rr [iadd $n 1]", 38},
      // A chain of overloads is followed in the same frame.
      {"overload of an overload", "overload r2 r Int; overload rr r2 Int", "rr [iadd $n 1]", 38},
      {"overload of a block", "overload rb {r $1} Int", "rb [iadd $n 1]", 26},
      // 3 frames a level: the command, the API's call, the procedure's.
      {"host command", "", "host r [iadd $n 1]", 26},
      // While a rescuer runs the limit is 10000 frames: 3 frames a level,
      // the command, the call and the rescuer's own.
      {"rescuer", "", "rescue {r [iadd $n 1]}; fail again", 3332, false},
  };
  for (const Way& way : ways) {
    WayRun run = RunOnLargeStack(way);
    EXPECT_EQ(run.deepest, std::to_string(way.deepest)) << way.name;
    if (way.fails) {
      EXPECT_EQ(run.outcome.status, quelm::Outcome::Status::Failed) << way.name;
      EXPECT_EQ(run.outcome.error, kOverflow) << way.name;
    }
  }
}

// The same limit when the command that would push the 80th frame is a
// builtin with nothing to see its frame: it still counts. The command under
// test runs in a bracket, a frame deeper than the `inc d` after it, so at the
// deepest level it is the one to overflow and `d` counts the levels where it
// ran.
struct FirstCommand {
  const char* first;
  quelm::Outcome outcome;
  std::string levels;
};

void* RunFirst(void* arg) {
  FirstCommand& run = *static_cast<FirstCommand*>(arg);
  quelm::Interpreter interp;
  interp.SetOutput(quelm::Sink());
  std::string script = std::string(
                           "let d 0; let l [list 1]; let m [map k 1]\n"
                           "to one a {iadd $a 1}; to put a b {set a $b}\nto r {nop [") +
                       run.first + "]; inc d; r}\nr\n";
  run.outcome = interp.Run(script);
  run.levels = interp.Get("d").text();
  return nullptr;
}

TEST(OverflowDepth, ABuiltinWhoseFrameNothingSeesStillCountsIt) {
  // 2 frames a level (the command, the call): at the 38th level, nop's
  // command is at 78 frames, its bracket at 79, and the command under test
  // would push the 80th.
  const char* const firsts[] = {
      "iadd $d 1",
      "ilt 1 2",
      "isnil $d",
      "nop",
      "lget $l 0",
      "llen $l",
      "mget $m k",
      "bnot $true",
      // Arguments these builtins' quick ways decline: the full entry runs.
      "bnot 1",
      "mget $m 5",
  };
  for (const char* first : firsts) {
    FirstCommand run{first, {}, {}};
    OnLargeStack(RunFirst, &run);
    EXPECT_EQ(run.levels, "37") << first;
    EXPECT_EQ(run.outcome.error, kOverflow) << first;
  }
}

TEST(OverflowDepth, ACallOfAOneCommandProcedureCountsItsFrames) {
  // The call's frame and its command's count, whether or not anything sees
  // them: at the 37th level nop's command is at 76 frames, its bracket at
  // 77, the call's command at 78, the call at 79, and the body's command
  // would push the 80th. In a bracket of a bracket, the call comes 2
  // frames deeper.
  const struct {
    const char* first;
    const char* levels;
  } cases[] = {
      {"one $d", "36"},
      {"put $d 1", "36"},
      {"one [iadd $d 0]", "36"},
      {"iadd [one $d] 1", "35"},
  };
  for (const auto& c : cases) {
    FirstCommand run{c.first, {}, {}};
    OnLargeStack(RunFirst, &run);
    EXPECT_EQ(run.levels, c.levels) << c.first;
    EXPECT_EQ(run.outcome.error, kOverflow) << c.first;
  }
}

// The same for a statement that binds a name to a bracket of its own value,
// which may be made in the binding itself: the bracket's frames count as
// any bracket's do, and at the deepest level the bracket is what overflows,
// leaving the name as it was.
void* RunStatement(void* arg) {
  FirstCommand& run = *static_cast<FirstCommand*>(arg);
  quelm::Interpreter interp;
  interp.SetOutput(quelm::Sink());
  std::string script =
      std::string("let d 0; let x [list]; let s \"\"\nto r {") + run.first + "; inc d; r}\nr\n";
  run.outcome = interp.Run(script);
  run.levels = interp.Get("d").text() + " " + interp.Get("x").text() + " " + interp.Get("s").text();
  return nullptr;
}

TEST(OverflowDepth, ABindingOfABracketOfItsOwnValue) {
  // 2 frames a level (the command, the call): at the 38th level, the
  // statement's command is at 78 frames, its bracket at 79, and the
  // bracket's command would push the 80th. `let` binds a name of the
  // procedure's own, leaving the global x as it was.
  std::string ones;
  for (int i = 0; i < 37; ++i) ones += " 1";
  const struct {
    const char* first;
    std::string levels;
  } cases[] = {
      {"set x [ladd $x 1]", "37 [list" + ones + "] "},
      {"let x [ladd $x 1]", "37 [list] "},
      {"set s [sadd $s 1]", "37 [list] " + std::string(37, '1')},
  };
  for (const auto& c : cases) {
    FirstCommand run{c.first, {}, {}};
    OnLargeStack(RunStatement, &run);
    EXPECT_EQ(run.levels, c.levels) << c.first;
    EXPECT_EQ(run.outcome.error, kOverflow) << c.first;
  }
}

}  // namespace
