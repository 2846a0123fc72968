// Printed forms: how a value reads as text, its type name, and integers as decimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "handle.h"

namespace quelm {

class Env;

// Decimal text of an integer.
std::string Itoa(int64_t n);
// The same, written into a caller's buffer of at least 24 bytes.
std::string_view ItoaInto(int64_t n, char* buf);
// The type name of a value's kind, or "Unknown".
std::string_view TypeName(const Value& v);
// `TypeName` as a `Type` value.
Value TypeOf(const Value& v);

// The printed form of a value (none prints as "nil"). A container inside
// itself prints as "[...]" in place of the inner occurrence. However deep a
// value is nested, printing it takes a fixed amount of native stack.
std::string ToString(const Value& v);
void AppendString(std::string& out, const Value& v);
// The same for a form that may grow long: asks `env` now and then whether
// the run goes on (Env::KeepGoing); false, with the form left unfinished,
// when it must stop. A null `env` is never asked.
[[nodiscard]] bool AppendString(std::string& out, const Value& v, Env* env);
// How deep a value the embedding interface copies from one interpreter to
// another.
constexpr int kPrintDepth = 1000;

}  // namespace quelm
