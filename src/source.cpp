// Source positions and the trace of a failure on its way out.
#include "source.h"

#include <algorithm>
#include <cstring>

#include "environment.h"
#include "support.h"

namespace quelm {

void AdvancePosition(std::string_view text, size_t from, size_t to, SourcePos& pos) {
  const char* p = text.data() + from;
  const char* end = text.data() + std::min(to, text.size());
  if (p >= end) return;
  // The parser asks for the position of every statement: without carriage
  // returns, the lines are found by memchr, and only the last line's part is
  // looked at code point by code point.
  if (!std::memchr(p, '\r', static_cast<size_t>(end - p))) {
    while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      p = static_cast<const char*>(nl) + 1;
      ++pos.line;
      pos.column = 1;
    }
    while (p < end) {
      if (static_cast<unsigned char>(*p) < 0x80)
        ++p;
      else
        (void)DecodeOne(p, text.data() + text.size());
      ++pos.column;
    }
    return;
  }
  while (p < end) {
    const char c = *p;
    if (c == '\n' || (c == '\r' && (p + 1 == text.data() + text.size() || p[1] != '\n'))) {
      ++p;
      ++pos.line;
      pos.column = 1;
      continue;
    }
    (void)DecodeOne(p, text.data() + text.size());
    ++pos.column;
  }
}

void TraceStatement(Env& env, const Value& error, const SourceMap* map, size_t index) {
  FailureTrace& t = env.trace;
  if (!t.error.Same(error)) {
    t.Clear();
    t.error = error;
  }
  // The innermost statement not yet placed: where the failure arose, or
  // else the one making the innermost call left since.
  std::shared_ptr<const std::string>* unit = &t.unit;
  SourcePos* at = &t.at;
  bool* placed = &t.placed;
  if (t.placed) {
    if (t.calls.empty() || t.calls.back().placed) return;
    unit = &t.calls.back().unit;
    at = &t.calls.back().at;
    placed = &t.calls.back().placed;
  }
  *placed = true;
  if (map && index < map->at.size()) {
    *unit = map->unit;
    *at = map->at[index];
  }
}

void TraceCall(Env& env, const Value& error, const Value& name) {
  FailureTrace& t = env.trace;
  if (!t.error.Same(error)) {
    t.Clear();
    t.error = error;
  }
  // A failure that arose in no statement of the body (its arguments did not
  // bind) arose at the call.
  if (!t.placed) return;
  FailureTrace::Call c;
  c.name = ToString(name);
  t.calls.push_back(std::move(c));
}

}  // namespace quelm
