// The reference evaluator: every kind of value evaluated as the language's
// rules read, one step at a time, with none of the fast evaluator's shortcuts.
// It is the oracle that the fast evaluator (eval.cpp) is checked against: the
// build option QUELM_REFERENCE_EVAL runs the program with it (reference_entry.cpp
// gives it the evaluator's entry points), and the differential tests compare
// the two on every script they have.
//
// Where the two must agree on more than the rules say, the reference counts as
// the fast evaluator does: one step (Env::Tick) for each command evaluated,
// the native stack guard (Env::StackLow) at the start of each block, list and
// run of statements, and the frames of the rules: one for a command, one more
// for a bracketed command, one for a procedure call and one for a rescuer.
#pragma once

#include "environment.h"

namespace quelm::reference {

// Eval of any value with arguments.
Result Eval(Env& env, const Value& v, ArgSpan args);
// Eval of a Block: binds the arguments in the top frame, runs the statements.
Result EvalBlock(Env& env, const Block* b, ArgSpan args);
// One pass of a loop's block (leach, meach): the block evaluated with `args`.
Result Pass(Env& env, const Block* b, ArgSpan args);
// The loop of `while`.
Result RunWhile(Env& env, const Block* condition, const Block* body, ArgSpan args);
// A block whose statements come one at a time from `source`.
Result EvalStatements(Env& env, StatementSource& source, ArgSpan args);

}  // namespace quelm::reference
