// Memory through the embedding interface: a run that exhausts the memory, or
// the budget SetMemoryLimit gives, fails with "out of memory" and leaves the
// interpreter as usable as before. Through <quelm/quelm.h> alone.
#include <quelm/quelm.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif

namespace {

using quelm::Handle;
using quelm::Interpreter;
using quelm::NativeCall;
using quelm::Outcome;
using Status = quelm::Outcome::Status;

constexpr size_t kMiB = size_t{1} << 20;

// Procedures that make data without end, each kept in a frame of a procedure
// (so that it is all freed again when the run has failed), and one that
// counts how deep calls may nest.
const char* const kGrowers = R"(
to grow_string {let s "x"; while {true} {set s [sadd $s $s]}}
to grow_list {let l [list]; while {true} {set l [ladd $l [list $l 1 2 3]]}}
to grow_map {let m [map]; let i 0; while {true} {mset $m [str $i] [list $i "text"]; inc i}}
to grow_chain {let l [list]; while {true} {set l [list $l]}}
to grow_runes {let s "é"; while {true} {set s [sadd $s $s]; let r [runes $s]}}
to dive {inc reached; dive}
)";
const char* const kGrowerNames[] = {"grow_string", "grow_list", "grow_map", "grow_chain",
                                    "grow_runes"};

// How deep calls may nest now.
int64_t Reach(Interpreter& in) {
  in.Run("let reached 0\ndive");
  return in.Get("reached").integer().value_or(-1);
}

// After running out of memory, the interpreter must be as before: as deep
// recursion, a renewed step budget for each run, and no rescuer left
// half-run. Returns a description of what differs, empty when nothing does.
std::string CheckRecovered(Interpreter& in, int64_t reach, const char* grower) {
  std::string wrong;
  // (A rescuer set at the top level would stay for later runs.)
  Outcome o =
      in.Run(std::string("to guarded {rescue {print \"rescued $1\\n\"}; ") + grower + "}\nguarded");
  if (o.status != Status::Failed || o.error != "out of memory")
    wrong += std::string(grower) + ": ended with '" + o.error + "'\n";
  if (Reach(in) != reach) wrong += std::string(grower) + ": frames left pushed\n";
  for (int i = 0; i < 3; ++i) {
    Outcome loop = in.Run("let i 0\nwhile {ilt $i 2000} {inc i}\niadd $i 0");
    if (loop.text() != "2000") wrong += std::string(grower) + ": then " + loop.error + "\n";
  }
  return wrong;
}

// The interpreter's own memory exhausted: in a child process whose address
// space is capped a little above what it uses already.
TEST(OutOfMemory, ExhaustedMemoryFailsTheRunAndTheInterpreterGoesOn) {
#ifdef SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator ends the process when memory runs out";
#endif
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Interpreter in;
    std::string printed;
    in.SetOutput([&](std::string_view b) { printed += b; });
    in.SetStepLimit(1000000);
    in.Run(kGrowers);
    const int64_t reach = Reach(in);
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 64 * kMiB;
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
    std::string wrong;
    try {
      for (const char* g : {"grow_string", "grow_list"}) wrong += CheckRecovered(in, reach, g);
    } catch (const std::exception& e) {
      wrong += std::string("a run threw ") + e.what() + "\n";
    }
    if (!printed.empty()) wrong += "a rescuer ran: " + printed;
    std::fputs(wrong.c_str(), stderr);
    _exit(wrong.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the host was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OutOfMemory, AHostCommandThatRunsOutEndsTheRun) {
  Interpreter in;
  std::string printed;
  in.SetOutput([&](std::string_view b) { printed += b; });
  in.Register(
      "exhaust", [](NativeCall&) -> Handle { throw std::bad_alloc(); }, "");
  in.Run("to deeper {exhaust}");
  for (const char* script : {"exhaust", "rescue {print caught}\ndeeper\nprint after"}) {
    Outcome o = in.Run(script);
    EXPECT_EQ(o.status, Status::Failed) << script;
    EXPECT_EQ(o.error, "out of memory") << script;
  }
  EXPECT_EQ(printed, "");
  EXPECT_EQ(in.Run("iadd 1 2").text(), "3");
}

// ---- The memory budget -----------------------------------------------------

TEST(MemoryLimit, BoundsWhatARunMayMakeAndIsNotRescued) {
  Interpreter in;
  std::string printed;
  in.SetOutput([&](std::string_view b) { printed += b; });
  ASSERT_TRUE(in.Run(kGrowers).ok());
  const int64_t reach = Reach(in);
  in.SetStepLimit(1000000);
  in.SetMemoryLimit(4 * kMiB);
  for (const char* g : kGrowerNames) EXPECT_EQ(CheckRecovered(in, reach, g), "");
  EXPECT_EQ(printed, "");
  // Parsed code counts too.
  std::string big = "{\n";
  for (int i = 0; i < 200000; ++i) big += "nop [nop] {nop}\n";
  EXPECT_EQ(in.Run(big + "}\n").error, "out of memory");
  // A few steps used to be enough to make a gigabyte.
  in.SetStepLimit(200);
  Outcome o = in.Run("let s \"x\"\nwhile {true} {set s [sadd $s $s]}");
  EXPECT_EQ(o.error, "out of memory");
  // What the failed runs made was freed: nearly all of the budget is there.
  in.SetStepLimit(0);
  const char* fill =
      "let l [list]\nwhile {ilt [llen $l] 50000} {set l [ladd $l [str [llen $l]]]}\nllen $l";
  EXPECT_EQ(in.Run(fill).text(), "50000");
  // The global frame holds memory too; values dropped there are freed.
  EXPECT_EQ(
      in.Run("let kept [list]\nwhile {true} {set kept [ladd $kept [str [llen $kept]]]}").error,
      "out of memory");
  EXPECT_EQ(in.Run("set kept nil\n" + std::string(fill)).text(), "50000");
  // Without the bound, far more is allowed.
  in.SetMemoryLimit(0);
  EXPECT_EQ(
      in.Run("let s \"x\"\nwhile {ilt [slen $s] 20000000} {set s [sadd $s $s]}\nslen $s").text(),
      "33554432");
}

// A printed form counts while it is made: a value that holds little but
// prints as a hundred megabytes fails to print, before the text is made.
TEST(MemoryLimit, APrintedFormCountsWhileItIsMade) {
  Interpreter in;
  size_t written = 0;
  in.SetOutput([&](std::string_view b) { written += b.size(); });
  in.SetMemoryLimit(4 * kMiB);
  Outcome o = in.Run(
      "let x 1\nlet i 0\nwhile {ilt $i 24} {set x [list $x $x]; inc i}\n"
      "print \"$1\\n\" $x");
  EXPECT_EQ(o.error, "out of memory");
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(in.Run("iadd 1 2").text(), "3");
}

// A sort holds the printed forms of its elements until it is done: a
// thousand elements sharing one value that prints as 200 KB hold 200 MB of
// text, which counts. Short forms still sort within the bound.
TEST(MemoryLimit, TheFormsASortHoldsCount) {
  Interpreter in;
  in.SetMemoryLimit(8 * kMiB);
  ASSERT_TRUE(in.Run("let x 1\nlet i 0\nwhile {ilt $i 15} {set x [list $x $x]; inc i}\n"
                     "let l [list]\nset i 0\nwhile {ilt $i 1000} {set l [ladd $l $x]; inc i}")
                  .ok());
  EXPECT_EQ(in.Run("lsort $l").error, "out of memory");
  EXPECT_EQ(in.Run("lget [lsort [list [list b] [list a] [list c]]] 0").text(), "[list a]");
}

// Wherever the budget runs out in a script that uses most kinds of value
// and builtin, the run ends in order, nothing is left behind (the sanitizer
// build checks for leaks), and the interpreter runs the script again once
// the bound is gone.
TEST(MemoryLimit, RunningOutAnywhereLeavesNothingBehind) {
  const char* script = R"(
to pair a b {return [list $a $b]}
overload both pair Int Int
let m [map]
let l [list]
let i 0
while {ilt $i 40} {
  mset $m [str $i] [pair $i [sadd "v" [str $i]]]
  set l [ladd $l [both $i $i]]
  inc i
}
let sorted [lsort [mkeys $m]]
let total 0
leach $l k v {set total [iadd $total [lget $v 0]]}
meach $m k v {let seen [runes $k]}
rescue {expand "caught $1"}
let parts [lslice $sorted 2 30]
let text [str $parts $m]
fail [sadd "done " [str $total]]
)";
  Interpreter full;
  const std::string expected = full.Run(script).text();
  ASSERT_EQ(expected, "caught done 780");
  int failures = 0;
  for (size_t limit = 512; limit < 256 * 1024; limit += limit / 16) {
    Interpreter in;
    in.SetMemoryLimit(limit);
    Outcome o = in.Run(script);
    if (o.ok()) {
      EXPECT_EQ(o.text(), expected) << "limit " << limit;
      continue;
    }
    ++failures;
    EXPECT_EQ(o.error, "out of memory") << "limit " << limit;
    in.SetMemoryLimit(0);
    EXPECT_EQ(in.Run(script).text(), expected) << "limit " << limit;
  }
  EXPECT_GT(failures, 10);
}

TEST(MemoryLimit, ValuesTheHostHoldsCountUntilTheyGo) {
  Interpreter in;
  in.SetMemoryLimit(4 * kMiB);
  const char* make =
      "let l [list]\nwhile {ilt [llen $l] 2000} {set l [ladd $l [str [llen $l]]]}\nval $l";
  // Held by the host, the lists use the budget up...
  std::vector<Outcome> held;
  for (int i = 0; i < 200 && (held.empty() || held.back().ok()); ++i) held.push_back(in.Run(make));
  ASSERT_FALSE(held.back().ok());
  EXPECT_EQ(held.back().error, "out of memory");
  EXPECT_GT(held.size(), 5u);
  // ...and dropped, they give it back, however many runs follow.
  held.clear();
  for (int i = 0; i < 100; ++i) {
    Outcome o = in.Run(make);
    ASSERT_TRUE(o.ok()) << "run " << i << ": " << o.error;
    Handle copy = o.value;  // copies share the value: it goes with the last
  }
  // Values the host makes and hands over count where they are handed.
  std::vector<Handle> items(100000, Handle::String("an element of a list the host makes"));
  Handle big = Handle::List(items);
  in.Set("small", Handle::List({big}));
  in.Set("big", big);
  Outcome o = in.Run("llen $big");
  EXPECT_EQ(o.text(), "100000") << o.error;
  Interpreter tight;
  tight.SetMemoryLimit(kMiB);
  EXPECT_THROW(tight.Set("big", big), std::bad_alloc);
  EXPECT_TRUE(tight.Run("iadd 1 1").ok());
}

TEST(MemoryLimit, EachInterpreterHasItsOwnOnItsOwnThread) {
  constexpr int kThreads = 4;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      Interpreter in;
      // Odd threads have a budget too small for the string, even ones none.
      if (t % 2) in.SetMemoryLimit(2 * kMiB);
      for (int round = 0; round < 20; ++round) {
        Outcome o =
            in.Run("let s \"x\"\nwhile {ilt [slen $s] 3000000} {set s [sadd $s $s]}\nslen $s");
        results[t] += o.ok() ? o.text() : o.error;
        results[t] += ";";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string expected;
    for (int round = 0; round < 20; ++round) expected += t % 2 ? "out of memory;" : "4194304;";
    EXPECT_EQ(results[t], expected) << "thread " << t;
  }
}

TEST(MemoryLimit, AnInnerRunOutOfMemoryEndsTheRunAroundIt) {
  Interpreter in;
  in.SetMemoryLimit(2 * kMiB);
  std::string inner;
  in.Register(
      "nested",
      [&](NativeCall& call) {
        Outcome o = call.interpreter().Run("let s \"x\"\nwhile {true} {set s [sadd $s $s]}");
        inner = o.error;
        return Handle::String("returned");
      },
      "");
  Outcome o = in.Run("rescue {print caught}\nto f {nested}\nf\nprint after");
  EXPECT_EQ(inner, "out of memory");
  EXPECT_EQ(o.error, "out of memory");
  EXPECT_EQ(in.Run("iadd 2 2").text(), "4");
  EXPECT_EQ(in.Call("f").error, "out of memory");
  EXPECT_EQ(in.Call("iadd", {Handle::Int(1), Handle::Int(1)}).text(), "2");
}

}  // namespace
