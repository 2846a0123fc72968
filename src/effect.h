// Effects: how `break`, `return` and failures travel back through evaluation.
#pragma once

#include "value.h"

namespace quelm {

// The outcome of a step. Code compares flows by number: NormalFlow is the only
// flow not above 0, BreakFlow the only one below 2, FailFlow the only one above 3.
enum Flow : int {
  NormalFlow = 0,
  BreakFlow = 1,
  ReturnFlow = 2,
  FailFlow = 4,
};

// A non-normal outcome and the value it carries: the value of a `break` or a
// `return`, or for a failure the `Error` itself.
struct Effect {
  Flow flow = NormalFlow;
  Value value;

  static Effect Break(Value v) { return {BreakFlow, std::move(v)}; }
  static Effect Return(Value v) { return {ReturnFlow, std::move(v)}; }
  // The failure effect of an `Error` value.
  static Effect Fail(Value err) { return {FailFlow, std::move(err)}; }

  bool none() const { return flow == NormalFlow; }
  const Value& Unwrap() const { return value; }
};

// What every evaluation step and every native procedure returns: a value or
// none, and an effect or none.
struct [[nodiscard]] Result {
  Value value;
  Effect effect;

  Result() = default;
  Result(Value v) : value(std::move(v)) {}  // NOLINT: a plain value is a normal result
  Result(Value v, Effect e) : value(std::move(v)), effect(std::move(e)) {}

  bool failed() const { return effect.flow == FailFlow; }
  bool ok() const { return effect.flow == NormalFlow; }
};

}  // namespace quelm
