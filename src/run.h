// The compiled evaluator: runs the code of blocks (compile.h) and gives the
// evaluator's entry points (Eval, EvalBlock, BlockPasses, RunWhile,
// EvalStatements, declared in environment.h) to the builtins, the program
// and the embedding interface.
//
// The frames each construct pushes, written down here once. The runner pushes
// exactly these, and where it leaves a frame out (a builtin called through its
// fast entry) it checks with Env::Fits that the frame would have fitted, so
// the depth at which the overflow failure comes is the same in every way of
// calling.
#pragma once

#include <cstddef>

#include "environment.h"

namespace quelm::frames {

// A command: from before its parameters are evaluated until the called
// value returns.
constexpr size_t kCommand = 1;
// A bracketed command, around the frame of its command.
constexpr size_t kBracket = 1;
// A procedure call (Defined): its own frame, where its parameters live.
constexpr size_t kCall = 1;
// A rescuer's block, pushed whatever the depth.
constexpr size_t kRescuer = 1;
// Every other kind of value pushes none; a block runs in the frame on top.

}  // namespace quelm::frames
