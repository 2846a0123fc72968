// Fuzz target: the input runs as a script in a fresh interpreter with every
// builtin, as the program runs a script file.
//
// Each run is bounded: a step budget stops endless loops, and the heap a run
// may hold is capped (memory_cap.cpp), so a script that asks for unbounded
// memory meets std::bad_alloc, which the interpreter must survive: the run is
// then abandoned as the program does it, the frame stack is cut back to the
// global frame and the same interpreter must run a further script correctly.
// A second run of each input makes one chosen allocation fail.
//
// After each run, whatever happened: only the global frame is left, no rescuer
// is marked as running, and no memory is leaked. Reference cycles are the one
// leak the language allows (a list or map changed in place to hold itself);
// the harness records every list, map and overload changed in place and
// empties them before the interpreter goes, which frees every such cycle, so
// any memory still allocated afterwards is a real leak.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "builtin.h"
#include "builtin/builtins.h"
#include "environment.h"
#include "memory_cap.h"
#include "parse.h"

namespace {

using namespace quelm;

// Commands a run may evaluate, and the heap it may hold beyond what it starts
// with.
constexpr uint64_t kSteps = 5000;
constexpr size_t kHeapCap = size_t{32} << 20;
// Output is thrown away; past this many bytes every write fails, as a full
// disk or a closed pipe makes it fail.
constexpr size_t kOutputCap = size_t{64} << 10;

class CappedSink final : public Writer {
 public:
  int64_t Write(std::string_view bytes, Value* failure) override {
    if (written_ + bytes.size() > kOutputCap) {
      std::string e = "write standard output: No space left on device";
      *failure = ErrorFromError(&e);
      return 0;
    }
    written_ += bytes.size();
    return static_cast<int64_t>(bytes.size());
  }

 private:
  size_t written_ = 0;
};

// Containers changed in place during the current run.
std::vector<Value>* changed = nullptr;

void Record(const Value& v) {
  if (changed && (v.kind() == Kind::List || v.kind() == Kind::Map || v.kind() == Kind::Overload)) {
    fuzz::Uncapped uncapped;
    changed->push_back(v);
  }
}

Result RecordingLset(Env& env, ArgSpan args) {
  if (!args.empty()) Record(args[0]);
  return lset(env, args);
}
Result RecordingMset(Env& env, ArgSpan args) {
  if (!args.empty()) Record(args[0]);
  return mset(env, args);
}
Result RecordingOverload(Env& env, ArgSpan args) {
  Result r = overload(env, args);
  Record(r.value);
  return r;
}

// Empties the recorded containers, which breaks every cycle through them.
void BreakCycles(std::vector<Value>& values) {
  for (const Value& v : values) {
    switch (v.kind()) {
      case Kind::List:
        for (Value& slot : v.as<List>()->group->store->slots) slot = Value();
        break;
      case Kind::Map: v.as<Map>()->table.clear(); break;
      case Kind::Overload: v.as<Overload>()->table.clear(); break;
      default: break;
    }
  }
  values.clear();
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void RunOnce(Env& env, std::string_view text, const Value& args) {
  try {
    std::string diagnostics;
    ParseResult parsed = Parse(env.syms, text, &diagnostics);
    Check(parsed.value.isNil() || parsed.error.isNil());
    if (parsed.value.isNil()) return;
    Check(parsed.value.kind() == Kind::Block);
    Result r = Eval(env, parsed.value, ArgSpan(&args, 1));
    Check(r.effect.flow != FailFlow || r.effect.value.kind() == Kind::Error);
  } catch (const std::bad_alloc&) {
    // What the program does with an exhausted heap: the run ends, and the
    // interpreter goes back to its state between scripts.
    fuzz::DisarmHeapCap();
    Value err = env.RecoverFromOutOfMemory();
    Check(err.as<Error>()->message == "out of memory");
  }
  fuzz::DisarmHeapCap();
  Check(env.Depth() == 1);
  Check(!env.Rescuing);
}

// Runs the text in a fresh interpreter, with the allocation `failAt` (counted
// from the start of the run, 0 for none) failing; returns how many
// allocations the run made.
uint64_t RunScript(std::string_view text, uint64_t failAt) {
  std::vector<Value> recorded;
  changed = &recorded;
  uint64_t allocations;
  {
    CappedSink out;
    Env env;
    env.Out = &out;
    env.Err = &out;
    (void)env.Push();
    RegisterBuiltins(env);
    RegisterTuringCompleteBuiltins(env);
    (void)env.Define("lset", Value(new Proc(RecordingLset)), -1);
    (void)env.Define("mset", Value(new Proc(RecordingMset)), -1);
    (void)env.Define("overload", Value(new Proc(RecordingOverload)), -1);
    Value name = MakeString("quelm");

    env.SetStepBudget(kSteps);
    uint64_t before = fuzz::CappedAllocations();
    fuzz::FailAllocation(failAt ? before + failAt : 0);
    fuzz::ArmHeapCap(kHeapCap);
    RunOnce(env, text, name);
    fuzz::FailAllocation(0);
    allocations = fuzz::CappedAllocations() - before;

    // The interpreter must still work as before, whatever the run left behind
    // (unless the script rebound the command the check uses).
    Value iaddNow = env.Lookup("iadd");
    if (iaddNow.kind() == Kind::Proc && iaddNow.as<Proc>()->fn == iadd) {
      env.ClearInterrupt();
      env.SetStepBudget(kSteps);
      Result r = Eval(env, Parse(env.syms, "iadd 40 2\n").value, {});
      Check(r.effect.flow == NormalFlow && r.value.kind() == Kind::Int && r.value.integer() == 42);
    }

    BreakCycles(recorded);
  }
  changed = nullptr;
  return allocations;
}

}  // namespace

// Each input runs twice: once as it is, and once with one of the allocations
// of the first run failing, chosen by a hash of the input, so that over many
// inputs memory runs out at every place that allocates.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  uint64_t allocations = RunScript(text, 0);
  if (allocations > 0) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    (void)RunScript(text, 1 + hash % allocations);
  }
  return 0;
}
