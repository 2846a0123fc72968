// Where code came from: the positions the parser keeps beside the blocks it
// makes, and the trace a failure leaves on its way out of statements and
// procedure calls. Nothing here is touched while code runs without failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value.h"

namespace quelm {

class Env;

// A position in script text: line and column, both counted in code points
// from 1. Line 0 means unknown.
struct SourcePos {
  uint32_t line = 0;
  uint32_t column = 0;
};

// Moves `pos`, the position of the byte at `from` in `text`, on to the byte
// at `to` (a code point boundary at or after `from`). A line ends at a line
// feed, at a carriage return not followed by one, or at the pair.
void AdvancePosition(std::string_view text, size_t from, size_t to, SourcePos& pos);
// The position in `text` of the byte at `offset`.
inline SourcePos PositionIn(std::string_view text, size_t offset) {
  SourcePos pos{1, 1};
  AdvancePosition(text, 0, offset, pos);
  return pos;
}

// The positions of a block's statements, one per statement, and the name of
// the text they were parsed from (a file name, "entry" at the prompt), which
// all the blocks of one parse share.
struct SourceMap {
  std::shared_ptr<const std::string> unit;
  std::vector<SourcePos> at;
};

// A failure on its way to the top: where it arose, and each procedure call
// it left, innermost first.
struct FailureTrace {
  struct Call {
    std::string name;                         // the procedure's name
    std::shared_ptr<const std::string> unit;  // where the call stands
    SourcePos at;
    bool placed = false;  // the statement making the call has been seen
  };
  Value error;  // the failure traced; none when nothing is
  std::shared_ptr<const std::string> unit;
  SourcePos at;
  bool placed = false;  // the statement where it arose has been seen
  std::vector<Call> calls;

  void Clear() {
    error = Value();
    unit.reset();
    at = {};
    placed = false;
    calls.clear();
  }
};

// The two hooks an evaluator calls, only on the way out of a failure, never
// on a path that succeeds:
//  - TraceStatement where a failure (`error`, the failure's Error) leaves
//    the statement `index` of a block whose positions are `map` (null when
//    unknown), after the block's rescuer had its chance;
//  - TraceCall where a failure leaves the body of the procedure `name`.
// Env::Rescue clears the trace when a rescuer takes the failure.
[[gnu::cold]] void TraceStatement(Env& env, const Value& error, const SourceMap* map, size_t index);
[[gnu::cold]] void TraceCall(Env& env, const Value& error, const Value& name);
// TraceStatement for the statement a StatementSource gave last.
inline void TraceTop(Env& env, const Value& error, const SourceMap* map) {
  TraceStatement(env, error, map, map && !map->at.empty() ? map->at.size() - 1 : SIZE_MAX);
}

}  // namespace quelm
