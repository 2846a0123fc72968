// The embedding interface, exercised the way a host uses it: through
// <quelm/quelm.h> alone.
#include <pthread.h>
#include <quelm/quelm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../small_stack.h"

namespace {

using quelm::Handle;
using quelm::Interpreter;
using quelm::NativeCall;
using quelm::Outcome;
using Status = quelm::Outcome::Status;

// An interpreter whose output is captured.
struct Captured {
  Captured() {
    in.SetOutput([this](std::string_view b) { out += b; });
    in.SetDiagnostics([this](std::string_view b) { diag += b; });
  }
  Interpreter in;
  std::string out;
  std::string diag;
};

TEST(Run, GivesTheValueOrTheFailure) {
  struct Case {
    const char* script;
    Status status;
    const char* text;   // the value's printed form, when Ok
    const char* error;  // the message, otherwise
  };
  const Case cases[] = {
      {"iadd 1 2\n", Status::Ok, "3", ""},
      {"iadd 2 2", Status::Ok, "4", ""},  // a final line feed is added
      {"", Status::Ok, "nil", ""},
      {"let x 5\nreturn [list $x 6]\nprint never\n", Status::Ok, "[list 5 6]", ""},
      {"break 7", Status::Ok, "7", ""},
      {"nosuch 1", Status::Failed, "", "Cannot evaluate nil order: nosuch"},
      {"fail \"bad ${1}\" 42", Status::Failed, "", "bad 42"},
      {"p \"abc", Status::Failed, "", "Unexpected end of input."},
      {"{", Status::Failed, "", "Parse result is empty."},
      {"rescue {expand \"caught $1\"}\nfail oops", Status::Ok, "caught oops", ""},
  };
  for (const Case& c : cases) {
    Captured x;
    Outcome o = x.in.Run(c.script);
    EXPECT_EQ(o.status, c.status) << c.script;
    EXPECT_EQ(o.ok() ? o.text() : o.error, o.ok() ? c.text : c.error) << c.script;
    if (!o.ok()) {
      EXPECT_TRUE(o.value.is_nil()) << c.script;
    }
  }
}

TEST(Run, BindsArgumentsAndKeepsDefinitionsForLaterRuns) {
  Captured x;
  ASSERT_TRUE(x.in.Run("print \"$1 $2 $argc\\n\"\nto twice n {imul $n 2}", {"a", "b"}).ok());
  EXPECT_EQ(x.out, "a b 2\n");
  EXPECT_EQ(x.in.Run("twice 21").text(), "42");
  EXPECT_EQ(x.in.Get("argc").text(), "0");  // the second run had no arguments
}

TEST(Run, FileIsParsedExactlyAsRead) {
  Captured x;
  const std::string dir = ::testing::TempDir();
  const std::string good = dir + "/quelm_api_good.qm", partial = dir + "/quelm_api_partial.qm";
  {
    std::ofstream(good) << "print \"file $1\\n\" [iadd 1 1]\n";
    std::ofstream(partial) << "iadd 1 2";  // no final line feed
  }
  EXPECT_TRUE(x.in.RunFile(good).ok());
  EXPECT_EQ(x.out, "file 2\n");
  EXPECT_EQ(x.in.RunFile(partial).error, "unexpected EOF in number");
  Outcome missing = x.in.RunFile(dir + "/quelm_api_missing.qm");
  EXPECT_EQ(missing.status, Status::Failed);
  EXPECT_NE(missing.error.find("quelm_api_missing.qm"), std::string::npos) << missing.error;
}

TEST(Output, GoesToTheChosenSinkOrStream) {
  Captured x;
  EXPECT_EQ(x.in.Run("print \"sum: $1\\n\" [iadd 3 4]\nwrite \"a$1\"").text(), "3");
  EXPECT_EQ(x.out, "sum: 7\na$1");

  std::ostringstream stream;
  x.in.SetOutput(stream);
  ASSERT_TRUE(x.in.Run("help iadd").ok());
  EXPECT_EQ(stream.str(), "help: iadd:\nadds and Ints to and Int\n");

  x.in.SetOutput(quelm::Sink());  // an empty sink discards
  EXPECT_EQ(x.in.Run("print hello").text(), "5");
}

TEST(Output, ASinkThatThrowsFailsTheWritingCommand) {
  Interpreter in;
  in.SetOutput([](std::string_view) { throw std::runtime_error("disk full"); });
  Outcome o = in.Run("print hello");
  EXPECT_EQ(o.status, Status::Failed);
  EXPECT_EQ(o.error, "disk full");
  EXPECT_EQ(in.Run("rescue {return $1}\nwrite x").text(), "disk full");
}

TEST(Output, DiagnosticsGoToTheirOwnSink) {
  Captured x;
  ASSERT_TRUE(x.in.Run("p 1 [nop]").ok());
  EXPECT_EQ(x.out, "");
  // One token per argument: the Int 1, then none.
  EXPECT_EQ(x.diag.rfind("(0x2,0x", 0), 0u) << x.diag;
  const std::string tail = ") (0x0,0x0) \n";
  ASSERT_GT(x.diag.size(), tail.size());
  EXPECT_EQ(x.diag.substr(x.diag.size() - tail.size()), tail) << x.diag;
  x.diag.clear();
  // The parser notes the code point it found in place of "]".
  EXPECT_EQ(x.in.Run("p [q\n").error, "Expected end of evaluation ]");
  EXPECT_EQ(x.diag, "10");
}

// By default the output is buffered and the diagnostics are not; when both
// streams go to one file, what was printed before a diagnostic comes first.
TEST(Output, DefaultStreamsKeepTheirOrderInOneFile) {
  char path[] = "/tmp/quelm_api_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  {
    Interpreter in;
    // No line feeds: the order must hold whatever buffering stdout has.
    (void)in.Run("write one; p 1; write two");
    (void)in.Run("p [q\n");  // the parser notes "10", and nothing runs
    (void)in.Run("write four");
    // A diagnostics sink of the host's own, writing to standard error.
    in.SetDiagnostics([](std::string_view b) { (void)!write(STDERR_FILENO, b.data(), b.size()); });
    (void)in.Run("write five; p 2");
  }
  std::fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  std::ifstream file(path);
  std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  close(fd);
  unlink(path);
  // The tokens of p (addresses) become P.
  std::string plain;
  for (size_t i = 0; i < log.size(); ++i) {
    size_t close = log[i] == '(' ? log.find(") ", i) : std::string::npos;
    if (close == std::string::npos) {
      plain += log[i];
    } else {
      plain += "P ";
      i = close + 1;
    }
  }
  EXPECT_EQ(plain, "oneP \ntwo10fourfiveP \n");
}

TEST(Register, CommandCarriesItsContextAndHelp) {
  Captured x;
  int calls = 0;
  x.in.Register(
      "tally",
      [&calls](NativeCall& call) {
        ++calls;
        std::string types;
        for (size_t i = 0; i < call.size(); ++i) types += call[i].type() + " ";
        return Handle::String(types);
      },
      "counts its calls; $1 stays as written");
  EXPECT_EQ(x.in.Run("tally 1 x \"s\" {a} [list] $nosuch").text(),
            "Int Word String Block List Unknown ");
  EXPECT_EQ(x.in.Run("tally").text(), "");
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(x.in.Run("help tally").ok());
  EXPECT_EQ(x.out, "help: tally:\ncounts its calls; $1 stays as written\n");
  EXPECT_EQ(x.in.Run("typeof [get tally]").text(), "Proc");
}

TEST(Register, FailuresAndExceptionsBecomeScriptFailures) {
  Captured x;
  x.in.Register(
      "need",
      [](NativeCall& call) { return call.size() ? call[0] : call.Fail("need wants $1 as is"); },
      "");
  x.in.Register(
      "boom", [](NativeCall&) -> Handle { throw std::out_of_range("boom went off"); }, "");
  EXPECT_EQ(x.in.Run("need 5").text(), "5");
  EXPECT_EQ(x.in.Run("need").error, "need wants $1 as is");
  EXPECT_EQ(x.in.Run("boom").error, "boom went off");
  // A rescuer sees a host failure like any other, and the run goes on.
  ASSERT_TRUE(x.in.Run("rescue {print \"caught: $1\\n\"}\nboom\nprint after\n").ok());
  EXPECT_EQ(x.out, "Rescuing.\ncaught: boom went off\n");
}

TEST(Register, ANativeCommandMayRunScriptsAndCallProcedures) {
  Captured x;
  Interpreter& in = x.in;
  in.Register(
      "eval",
      [&in](NativeCall& call) {
        Outcome o = in.Run(call[0].text());
        return o.ok() ? o.value : call.Fail("inner: " + o.error);
      },
      "");
  in.Register(
      "twice",
      [&in](NativeCall& call) {
        return in.Call("iadd", {call[0], call[0]}).value;
      },
      "");
  EXPECT_EQ(in.Run("iadd [eval \"imul 6 7\"] [twice 4]").text(), "50");
  EXPECT_EQ(in.Run("eval nosuch").error, "inner: Cannot evaluate nil order: nosuch");
}

TEST(Variables, GetAndSetTheGlobalFrame) {
  Captured x;
  x.in.Set("n", Handle::Int(41));
  x.in.Set("names", Handle::List({Handle::Word("b"), Handle::String("a")}));
  EXPECT_EQ(x.in.Run("inc n\nlsort $names").text(), "[list a b]");
  EXPECT_EQ(x.in.Get("n").integer(), 42);
  EXPECT_TRUE(x.in.Get("nosuch").is_nil());
  EXPECT_EQ(x.in.Get("true").text(), "true");

  // A list read from the interpreter is shared with it; one the host made is
  // copied in when it is set.
  Handle mine = Handle::List({Handle::Int(1)});
  x.in.Set("mine", mine);
  ASSERT_TRUE(x.in.Run("let l [list 1 2]\nlset $l 0 z\nlset $mine 0 z").ok());
  Handle shared = x.in.Get("l");
  ASSERT_TRUE(x.in.Run("lset $l 1 y").ok());
  EXPECT_EQ(shared.text(), "[list z y]");
  EXPECT_EQ(mine.text(), "[list 1]");

  // Inside a command, Get still reads the global frame, under any local name.
  x.in.Set("where", Handle::String("global"));
  x.in.Register(
      "peek", [&x](NativeCall&) { return x.in.Get("where"); }, "");
  EXPECT_EQ(x.in.Run("to f {let where local; peek}\nf").text(), "global");
}

TEST(Variables, ValuesMoveBetweenInterpretersOnlyAsCopies) {
  Interpreter a, b;
  ASSERT_TRUE(a.Run("let l [list x [map k v]]\nto f {nop}").ok());
  b.Set("l", a.Get("l"));
  ASSERT_TRUE(b.Run("lset $l 0 changed").ok());
  EXPECT_EQ(a.Get("l").at(0).text(), "x");
  EXPECT_EQ(b.Get("l").at(1).find("k").text(), "v");
  // A text that one interpreter used as a name names the other's binding.
  ASSERT_TRUE(a.Run("to pick {return a}\nlet name pick\nget $name").ok());
  ASSERT_TRUE(b.Run("to pick {return b}").ok());
  b.Set("name", a.Get("name"));
  EXPECT_EQ(b.Run("do $name [list]").text(), "b");
  // Code cannot move: it refers to the names of its own interpreter.
  EXPECT_THROW(b.Set("f", a.Get("f")), std::invalid_argument);
  EXPECT_THROW(b.Set("g", Handle::List({a.Get("f")})), std::invalid_argument);
  EXPECT_TRUE(b.Get("f").is_nil());
  // What a is given back of its own is shared, not copied.
  Handle l = a.Get("l");
  a.Set("again", Handle::List({l}));
  ASSERT_TRUE(a.Run("lset [lget $again 0] 0 via_again").ok());
  EXPECT_EQ(l.at(0).text(), "via_again");
}

TEST(Variables, AHandleOutlivesItsInterpreter) {
  Handle kept;
  {
    Interpreter in;
    kept = in.Run("list a [map k 1]").value;
  }
  EXPECT_EQ(kept.text(), "[list a [map  k 1]]");
  Interpreter other;
  other.Set("kept", kept);
  EXPECT_EQ(other.Run("lget $kept 0").text(), "a");
}

TEST(Call, RunsAProcedureOrCommandByName) {
  Captured x;
  ASSERT_TRUE(x.in.Run("to greet who {print \"hi $who\\n\"; return [sadd \"hi \" $who]}").ok());
  Outcome o = x.in.Call("greet", {Handle::String("ann")});
  EXPECT_EQ(o.text(), "hi ann");
  EXPECT_EQ(x.out, "hi ann\n");
  EXPECT_EQ(x.in.Call("iadd", {Handle::Int(2), Handle::Int(3)}).text(), "5");
  EXPECT_EQ(x.in.Call("greet").error, "Not enough arguments");
  EXPECT_EQ(x.in.Call("nosuch").error, "Cannot evaluate unknown order: nosuch");
}

// An overload whose target leads back to it under the same signature never
// ends: it fails as an endless recursion does, through Run and through Call,
// also on a small stack and while a rescuer runs, and the interpreter goes on.
TEST(Call, OverloadCyclesFailLikeEndlessRecursion) {
  const std::string overflow =
      "PROGRAM HAS DISAPPEARED INTO THE BLACK LAGOON - too much recursion or function calls";
  auto check = [&] {
    Captured x;
    ASSERT_TRUE(x.in.Run("overload f iadd Int Int\noverload f f String\n"
                         "overload g iadd Int Int\noverload g f Word\noverload f g Word\n"
                         "overload b iadd Int Int\noverload b {b $1} String\n"
                         "overload d do String List\nlet l [list \"d\" 0]\nlset $l 1 $l")
                    .ok());
    // A native command of the host's that calls the overloaded name again.
    x.in.Register(
        "again",
        [&x](NativeCall& call) {
          Outcome o = x.in.Call("n", {call[0]});
          return o.ok() ? o.value : call.Fail(o.error);
        },
        "");
    ASSERT_TRUE(x.in.Run("overload n iadd Int Int\noverload n again String").ok());
    Outcome o = x.in.Run("print \"kept\\n\"\nf \"x\"\nprint never");
    EXPECT_EQ(o.error, overflow);
    EXPECT_EQ(x.out, "kept\n");
    EXPECT_EQ(x.in.Call("f", {Handle::String("x")}).error, overflow);
    EXPECT_EQ(x.in.Call("g", {Handle::Word("w")}).error, overflow);
    EXPECT_EQ(x.in.Call("b", {Handle::String("x")}).error, overflow);
    EXPECT_EQ(x.in.Call("d", {Handle::String("d"), x.in.Get("l")}).error, overflow);
    EXPECT_EQ(x.in.Call("n", {Handle::String("x")}).error, overflow);
    for (const char* in : {"f \"x\"", "g w", "b \"x\"", "n \"x\""}) {
      std::string script = std::string("rescue {") + in + "}\nfail first";
      EXPECT_EQ(x.in.Run(script).text(), overflow) << in;
    }
    EXPECT_EQ(x.in.Call("f", {Handle::Int(40), Handle::Int(2)}).text(), "42");
    // Giving the entries other targets ends the cycles (and frees them).
    EXPECT_TRUE(x.in.Run("overload f str String; overload f str Word; lset $l 1 0").ok());
    EXPECT_EQ(x.in.Call("g", {Handle::Word("w")}).text(), "w");
  };
  check();
  quelm::RunOnStack(size_t{256} << 10, check);
}

TEST(Handles, ReadTheLanguagesValues) {
  Interpreter in;
  struct Case {
    const char* script;
    const char* type;
    const char* text;
    bool truth;
    std::optional<int64_t> integer;
    size_t size;
  };
  const Case cases[] = {
      {"nop", "Unknown", "nil", false, std::nullopt, 0},
      {"get true", "Bool", "true", true, -1, 0},
      {"iadd 0 0", "Int", "0", false, 0, 0},
      {"str 12", "String", "12", true, std::nullopt, 0},
      {"val \"\"", "List", "[list ]", true, std::nullopt, 1},
      {"list", "List", "[list]", true, std::nullopt, 0},
      {"map b 2 a 1", "Map", "", true, std::nullopt, 2},
      {"typeof 1", "Type", "Int", true, std::nullopt, 0},
      {"to f {nop}", "Defined", "to f ([list]) {[list nop [list]]}", true, std::nullopt, 0},
      {"rescue {return $1}\nfail x", "Error", "x", false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    Outcome o = in.Run(c.script);
    ASSERT_TRUE(o.ok()) << c.script << ": " << o.error;
    EXPECT_EQ(o.value.type(), c.type) << c.script;
    if (*c.text) {
      EXPECT_EQ(o.text(), c.text) << c.script;
    }
    EXPECT_EQ(o.value.truth(), c.truth) << c.script;
    EXPECT_EQ(o.value.integer(), c.integer) << c.script;
    EXPECT_EQ(o.value.size(), c.size) << c.script;
  }
  Handle m = in.Run("map b 2 a [list x]").value;
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.find("a").at(0).text(), "x");
  EXPECT_TRUE(m.find("c").is_nil());
  EXPECT_TRUE(m.at(0).is_nil());
  EXPECT_TRUE(m.find("a").at(1).is_nil());
  Handle made = Handle::Map({{"k", Handle::Int(1)}, {"k", Handle::Bool(false)}});
  EXPECT_EQ(made.text(), "[map  k false]");
}

TEST(Limits, AStepLimitBoundsEachRun) {
  Captured x;
  x.in.SetStepLimit(3);
  EXPECT_TRUE(x.in.Run("nop; nop; nop").ok());
  Outcome over = x.in.Run("nop; nop; nop; print never");
  EXPECT_EQ(over.status, Status::StepLimit);
  EXPECT_EQ(over.error, "step limit reached");
  EXPECT_EQ(x.out, "");

  x.in.SetStepLimit(10000);
  // A loop that never ends stops, even where the loop would swallow the
  // failure (a failing condition counts as false) and under a rescuer.
  for (const char* s :
       {"while {val 1} {nop}", "rescue {print caught}\nlet i 0\nwhile {val 1} {inc i}"}) {
    Outcome o = x.in.Run(s);
    EXPECT_EQ(o.status, Status::StepLimit) << s;
  }
  EXPECT_EQ(x.out, "");
  EXPECT_EQ(x.in.Run("iadd 1 1").text(), "2");  // each run gets a fresh budget
  x.in.SetStepLimit(0);
  EXPECT_TRUE(x.in.Run("let i 0\nwhile {ilt $i 20000} {inc i}").ok());
}

TEST(Limits, InterruptStopsARunFromAnotherThread) {
  Interpreter in;
  std::atomic<bool> started{false};
  in.Register(
      "started",
      [&](NativeCall&) {
        started = true;
        return Handle();
      },
      "");
  Outcome o;
  std::thread runner([&] { o = in.Run("started\nwhile {val 1} {nop}"); });
  for (int i = 0; !started && i < 10000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(started);
  in.Interrupt();
  runner.join();
  EXPECT_EQ(o.status, Status::Interrupted);
  EXPECT_EQ(o.error, "interrupted");
  EXPECT_EQ(in.Run("iadd 1 2").text(), "3");
}

Interpreter* signalled = nullptr;
void OnSignal(int) { signalled->Interrupt(); }

TEST(Limits, InterruptIsSafeFromASignalHandler) {
  Interpreter in;
  signalled = &in;
  auto old = std::signal(SIGUSR1, OnSignal);
  in.Register(
      "signal_me",
      [](NativeCall&) {
        std::raise(SIGUSR1);
        return Handle();
      },
      "");
  Outcome o = in.Run("signal_me\nlet i 0\nwhile {val 1} {inc i}");
  std::signal(SIGUSR1, old);
  EXPECT_EQ(o.status, Status::Interrupted);
  // A request made while nothing runs does not stop the next run.
  in.Interrupt();
  EXPECT_TRUE(in.Run("let i 0\nwhile {ilt $i 50000} {inc i}").ok());
}

// Each thread has an interpreter of its own; none sees another's definitions
// or output.
TEST(Interpreters, RunSideBySideWithoutSharing) {
  constexpr int kThreads = 4;
  std::vector<std::string> outputs(kThreads);
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &outputs, &results] {
      Interpreter in;
      in.SetOutput([&, t](std::string_view b) { outputs[t] += b; });
      in.Set("me", Handle::Int(t));
      const char* script =
          "to sum n {let s 0; let i 0; while {ilt $i $n} {inc i; set s [iadd $s $i]}; return $s}\n"
          "let total 0\n"
          "leach [list 10 20 30] k v {set total [iadd $total [sum $v]]}\n"
          "print \"$me:$total\\n\"\n"
          "expand \"${me}:${total}\"\n";
      for (int round = 0; round < 50; ++round) results[t] = in.Run(script).text();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string line = std::to_string(t) + ":730";
    EXPECT_EQ(results[t], line);
    line += "\n";
    std::string expected;
    for (int round = 0; round < 50; ++round) expected += line;
    EXPECT_EQ(outputs[t], expected);
  }
  Interpreter a, b;
  ASSERT_TRUE(a.Run("to only_in_a {nop}").ok());
  EXPECT_EQ(b.Run("only_in_a").error, "Cannot evaluate nil order: only_in_a");
}

TEST(Interpreters, RunOnAThreadOtherThanTheOneThatMadeThem) {
  Interpreter in;
  ASSERT_TRUE(in.Run("to f n {if [ilt $n 20] {f [iadd $n 1]} else {return $n}}").ok());
  // One thread after another, each with a stack of its own, then back here.
  for (int round = 0; round < 2; ++round) {
    Outcome o;
    std::thread other([&] { o = in.Run("f 0"); });
    other.join();
    EXPECT_EQ(o.text(), "20") << o.error;
  }
  EXPECT_EQ(in.Run("f 15").text(), "20");
}

// A failed run tells where it failed and the calls it left, innermost
// first; a rescued failure, a host's failing command and a file each give
// their own; a text the parse stops in is told to the diagnostics.
TEST(Run, FailuresCarryTheirLocationAndCalls) {
  Captured x;
  x.in.Register(
      "refuse", [](quelm::NativeCall& c) { return c.Fail("no"); }, "fails");
  const char* lib =
      "to inner { iadd 1 }\n"
      "to outer {\n"
      "  let r [inner]\n"
      "}\n"
      "to host { refuse }\n"
      "to safe {\n"
      "  rescue { }\n"
      "  inner\n"
      "}\n";
  ASSERT_TRUE(x.in.Run(lib, {}, "lib.qm").ok());
  struct Step {
    std::string procedure, source;
    uint32_t line, column;
  };
  struct Case {
    const char* script;
    const char* error;
    uint32_t line, column;  // in the chunk "main", or the file lib.qm when `inLib`
    bool inLib;
    std::vector<Step> calls;
  };
  const std::vector<Case> cases = {
      {"print 1\n outer\n",
       "Too few arguments: 1 in stead of 2",
       1,
       12,
       true,
       {{"inner", "lib.qm", 3, 3}, {"outer", "main", 2, 2}}},
      {"host", "no", 5, 11, true, {{"host", "main", 1, 1}}},
      {"safe\nrefuse", "no", 2, 1, false, {}},
  };
  for (const Case& c : cases) {
    Outcome o = x.in.Run(c.script, {}, "main");
    ASSERT_EQ(o.status, Status::Failed) << c.script;
    EXPECT_EQ(o.error, c.error) << c.script;
    EXPECT_EQ(o.where.source, c.inLib ? "lib.qm" : "main") << c.script;
    EXPECT_EQ(o.where.line, c.line) << c.script;
    EXPECT_EQ(o.where.column, c.column) << c.script;
    ASSERT_EQ(o.calls.size(), c.calls.size()) << c.script;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(o.calls[i].procedure, c.calls[i].procedure) << c.script;
      EXPECT_EQ(o.calls[i].at.source, c.calls[i].source) << c.script;
      EXPECT_EQ(o.calls[i].at.line, c.calls[i].line) << c.script;
      EXPECT_EQ(o.calls[i].at.column, c.calls[i].column) << c.script;
    }
  }
  // Call: the procedure's own call has no place in any text.
  Outcome called = x.in.Call("outer");
  ASSERT_EQ(called.calls.size(), 2u);
  EXPECT_EQ(called.calls[1].procedure, "outer");
  EXPECT_EQ(called.calls[1].at.line, 0u);
  EXPECT_EQ(x.diag, "");

  // The rest of a text the parse stops in is told, once, before it runs.
  x.out.clear();
  Outcome stopped = x.in.Run("print \"a\\n\"\nlet b 3.5\nprint \"c\\n\"\n", {}, "main");
  EXPECT_TRUE(stopped.ok());
  EXPECT_EQ(x.out, "a\n");
  EXPECT_EQ(
      x.diag,
      "quelm: main:2:8: the rest of the text is not run: a statement cannot go on at \".5\"\n");

  const std::string path = ::testing::TempDir() + "/quelm_api_where.qm";
  {
    std::ofstream f(path);
    f << "print \"x\\n\" # note\n";
  }
  x.diag.clear();
  EXPECT_TRUE(x.in.RunFile(path).ok());
  EXPECT_EQ(x.diag, "quelm: " + path +
                        ":1:13: the rest of the file is not run: a \"#\" after a command does not "
                        "begin a comment at \"# note\"\n");
  {
    std::ofstream f(path);
    f << "print ok\nprint {a # x}\n";
  }
  Outcome syntax = x.in.RunFile(path);
  EXPECT_EQ(syntax.where.source, path);
  EXPECT_EQ(syntax.where.line, 2u);
  EXPECT_EQ(syntax.where.column, 10u);
  std::remove(path.c_str());
}

// What a prompt needs: entries run and echoed, messages printed as the
// interpreter prints its own, names completed, a failure's trace as text.
TEST(Prompt, EntriesMessagesCompletionAndTrace) {
  Captured x;
  EXPECT_EQ(x.in.RunEntry("iadd 1 2\n").text(), "3");
  // Gathered from continuation lines: the lines count as typed.
  Outcome failed = x.in.RunEntry("\nto f {\n  iadd\n}\nf\n");
  EXPECT_EQ(failed.status, Status::Failed);
  EXPECT_EQ(x.in.RunEntry("to f {\n").error, "No parse results");
  EXPECT_EQ(x.out, ">>3\n>>nil\n");
  x.out.clear();
  EXPECT_TRUE(x.in.Print("Error ${1}: \n", {quelm::Handle::String(failed.error)}));
  EXPECT_EQ(x.out, "Error Too few arguments: 0 in stead of 2: \n");
  EXPECT_EQ(x.in.Get("1").text(), failed.error);  // the message's values stay bound
  EXPECT_EQ(failed.trace(),
            "error in entry:2:3: Too few arguments: 0 in stead of 2\n"
            "  in f called at entry:4:1\n");
  EXPECT_EQ(x.in.Run("iadd 1 2").trace(), "");

  quelm::Completions c = x.in.Complete("print [ia", 9);
  EXPECT_EQ(c.head, "print [");
  EXPECT_EQ(c.completions, (std::vector<std::string>{"iadd"}));
  EXPECT_EQ(c.tail, "");

  // Lines for the diagnostics start a line of their own.
  x.diag.clear();
  x.in.Run("print [iadd 1 2");
  x.in.WriteDiagnostics("note\n");
  EXPECT_EQ(x.diag, "10\nnote\n");
}

}  // namespace
