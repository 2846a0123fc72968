// Fuzz target: the input runs as a script under the fast evaluator and under
// the reference evaluator (evaluators.h), each in a fresh interpreter with
// every builtin and the same step budget, and the two must agree on
// everything a script or a host can see: what it printed, how the run ended
// (its value or its failure), and whether the budget stopped it.
//
// Each run is on a thread with a large native stack, so that the guard of the
// native stack, whose depth differs from one evaluator to the other, never
// ends a run before the frame limits do. The heap is capped (memory_cap.cpp):
// a run that meets std::bad_alloc is not compared, as where memory runs out
// depends on how each evaluator stores what it makes.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "builtin.h"
#include "environment.h"
#include "evaluators.h"
#include "memory_cap.h"
#include "parse.h"

namespace {

using namespace quelm;

constexpr uint64_t kSteps = 5000;
constexpr size_t kHeapCap = size_t{32} << 20;
// Past this many bytes every write fails, as a full disk makes it fail.
constexpr size_t kOutputCap = size_t{64} << 10;

class CappedString final : public Writer {
 public:
  explicit CappedString(std::string* s) : s_(s) {}
  int64_t Write(std::string_view bytes, Value* failure) override {
    if (s_->size() + bytes.size() > kOutputCap) {
      std::string e = "write standard output: No space left on device";
      *failure = ErrorFromError(&e);
      return 0;
    }
    s_->append(bytes);
    return static_cast<int64_t>(bytes.size());
  }

 private:
  std::string* s_;
};

class Discard final : public Writer {
 public:
  int64_t Write(std::string_view bytes, Value*) override {
    return static_cast<int64_t>(bytes.size());
  }
};

struct Run {
  std::string_view text;
  bool reference = false;
  bool outOfMemory = false;
  std::string seen;  // the output, then how the run ended
};

void* RunScript(void* arg) {
  Run& run = *static_cast<Run*>(arg);
  evaluators::UseReference(run.reference);
  CappedString out(&run.seen);
  Discard err;
  {
    Env env;
    env.Out = &out;
    env.Err = &err;
    (void)env.Push();
    RegisterBuiltins(env);
    RegisterTuringCompleteBuiltins(env);
    env.SetStepBudget(kSteps);
    try {
      ::fuzz::ArmHeapCap(kHeapCap);
      std::string diagnostics;
      ParseResult parsed = Parse(env.syms, run.text, &diagnostics);
      if (!parsed.value.isNil()) {
        Value name = MakeString("quelm");
        Result r = Eval(env, parsed.value, ArgSpan(&name, 1));
        std::string end = "\n== flow " + std::to_string(r.effect.flow) + " stopped " +
                          std::to_string(env.Interrupted()) + " value " + ToString(r.value) +
                          " effect " + ToString(r.effect.value) + " depth " +
                          std::to_string(env.Depth());
        ::fuzz::DisarmHeapCap();
        run.seen += end;
      }
    } catch (const std::bad_alloc&) {
      ::fuzz::DisarmHeapCap();
      run.outOfMemory = true;
      (void)env.RecoverFromOutOfMemory();
    }
    ::fuzz::DisarmHeapCap();
  }
  return nullptr;
}

void RunOnLargeStack(Run& run) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{1} << 30);
  pthread_t thread;
  if (pthread_create(&thread, &attr, RunScript, &run) != 0) __builtin_trap();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

// Scripts may build reference cycles (a list or map changed in place to hold
// itself), which the language never frees; the eval target breaks them and
// checks for leaks, this one only compares.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Run fast{text, false, false, {}};
  Run reference{text, true, false, {}};
  RunOnLargeStack(fast);
  RunOnLargeStack(reference);
  if (fast.outOfMemory || reference.outOfMemory) return 0;
  if (fast.seen != reference.seen) {
    std::fprintf(stderr, "the evaluators differ:\n--- fast:\n%s\n--- reference:\n%s\n",
                 fast.seen.c_str(), reference.seen.c_str());
    __builtin_trap();
  }
  return 0;
}
