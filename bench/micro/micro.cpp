// Per-command costs of the evaluator's hot paths, for profiling.
//   cmake --preset release -DQUELM_BENCH=ON && cmake --build --preset release
//   build/release/bench/micro/quelm_micro
#include <benchmark/benchmark.h>

#include <string>

#include "builtin.h"
#include "environment.h"
#include "parse.h"

namespace {

// Discards output.
class NullWriter final : public quelm::Writer {
 public:
  int64_t Write(std::string_view bytes, quelm::Value*) override {
    return static_cast<int64_t>(bytes.size());
  }
};

struct Interp {
  NullWriter out;
  quelm::Env env;
  Interp() {
    env.Out = &out;
    (void)env.Push();
    quelm::RegisterBuiltins(env);
    quelm::RegisterTuringCompleteBuiltins(env);
  }
  quelm::Value Parse(const std::string& text) {
    quelm::ParseResult r = quelm::Parse(env.syms, text);
    return r.value;
  }
  void Run(const quelm::Value& block) {
    quelm::Result r = quelm::Eval(env, block, {});
    benchmark::DoNotOptimize(r.value);
  }
};

// Runs `body` once per iteration inside a script that set things up first.
void RunScript(benchmark::State& state, const std::string& setup, const std::string& body) {
  Interp in;
  in.Run(in.Parse(setup));
  quelm::Value block = in.Parse(body);
  for (auto _ : state) in.Run(block);
}

void BM_CommandWithParams(benchmark::State& state) { RunScript(state, "let a 1\n", "iadd $a 2\n"); }
BENCHMARK(BM_CommandWithParams);

void BM_BlockEvaluation(benchmark::State& state) {
  RunScript(state, "let b {nop}\n", "if $true $b\n");
}
BENCHMARK(BM_BlockEvaluation);

void BM_LookupAtDepth(benchmark::State& state) {
  // The getter runs 8 procedure calls (16 frames) above the global frame.
  RunScript(state,
            "let g 1\nto d0 {get g}\nto d1 {d0}\nto d2 {d1}\nto d3 {d2}\n"
            "to d4 {d3}\nto d5 {d4}\nto d6 {d5}\nto d7 {d6}\n",
            "d7\n");
}
BENCHMARK(BM_LookupAtDepth);

void BM_ProcedureCall(benchmark::State& state) {
  RunScript(state, "to add a b {iadd $a $b}\n", "add 1 2\n");
}
BENCHMARK(BM_ProcedureCall);

}  // namespace

BENCHMARK_MAIN();
