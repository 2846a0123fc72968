// Both evaluators in one binary, for the differential fuzz target: run.cpp
// is compiled with its entry points renamed (FastEval, FastEvalBlock, ...),
// and evaluators.cpp gives the entry points that the builtins, the
// environment and the harness call, each passing the call on to the
// evaluator chosen here.
#pragma once

namespace quelm::evaluators {

// Whether evaluation goes to the reference evaluator (otherwise to the compiled
// one). Changed only between runs, never while one is going on.
void UseReference(bool on);

}  // namespace quelm::evaluators
