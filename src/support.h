// Support: argument binding, the one ordering of values, UTF-8, completion.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "value.h"

namespace quelm {

class Env;

// The failure of Args when arguments are missing.
Value TooFewArguments(size_t given, size_t wanted);

// Convert, with the common exact-kind cases inline.
inline Value ConvertArg(const Value& v, const Dest& to) {
  switch (to.type) {
    case DestType::Int64:
      if (v.kind() == Kind::Int) {
        *static_cast<int64_t*>(to.ptr) = v.integer();
        return Value();
      }
      break;
    case DestType::Any: *static_cast<Value*>(to.ptr) = v; return Value();
    case DestType::Text:
      if (v.kind() == Kind::String || v.kind() == Kind::Word || v.kind() == Kind::Type) {
        auto* t = static_cast<TextArg*>(to.ptr);
        t->view = v.as<Str>()->view();
        return Value();
      }
      break;
    case DestType::OfKind:
      if (v.kind() == to.kind) {
        *static_cast<Value*>(to.ptr) = v;
        return Value();
      }
      break;
    default: break;
  }
  return Convert(v, to);
}

// Binds arguments to destinations by position; returns the failure or none.
// Surplus arguments are ignored; a conversion failure at an earlier position
// is reported before a missing later argument.
inline Value Args(ArgSpan froms, std::initializer_list<Dest> tos) {
  size_t j = 0;
  for (const Dest& to : tos) {
    if (j >= froms.size()) [[unlikely]]
      return TooFewArguments(froms.size(), tos.size());
    Value err = ConvertArg(froms[j], to);
    if (!err.isNil()) [[unlikely]]
      return err;
    ++j;
  }
  return Value();
}

// Orders two values: > 0 when a goes after b, < 0 before, 0 equal.
using Comparer = int (*)(const Value& a, const Value& b);
// A stably sorted list (the input itself when it has fewer than two elements).
Value Sort(const Value& data, Comparer compare);
// Sorted by printed form, byte by byte. With `env`, the run is asked now and
// then whether to go on: none when it must stop.
Value SortStrings(const Value& data, Env* env = nullptr);
// The keys of a table as String values, in ascending byte order.
Value SortedKeys(const Table& table);
// Byte-wise comparison of printed forms, as SortStrings uses.
int CompareStrings(const Value& a, const Value& b);

// ---- UTF-8 ----
// Decodes one code point and advances `p`; a byte that does not begin a
// well-formed sequence is one U+FFFD.
inline char32_t DecodeOne(const char*& p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  unsigned c = s[0];
  if (c < 0x80) {
    ++p;
    return c;
  }
  // Well-formed sequences only: no overlong forms, no surrogates, nothing
  // above U+10FFFF. Any other byte is one U+FFFD, and decoding resumes after it.
  size_t n = 0;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++p;
    return 0xFFFD;
  }
  if (static_cast<size_t>(e - s) <= n) {
    ++p;
    return 0xFFFD;
  }
  for (size_t i = 1; i <= n; ++i) {
    unsigned b = s[i];
    if (b < lo || b > hi) {
      ++p;
      return 0xFFFD;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  p += n + 1;
  return cp;
}
std::u32string DecodeUtf8(std::string_view s);
void EncodeUtf8(char32_t c, std::string& out);
std::string EncodeUtf8(std::u32string_view s);

// ---- completion ----
struct Completion {
  std::string head;
  std::vector<std::string> completions;  // never empty
  std::string tail;
};
// Completes the word around byte offset `pos` of `line` from the defined names.
Completion WordCompleter(Env& env, std::string_view line, size_t pos);

// Reads what is left of an open file into `text`: one buffer of the file's
// size, grown only when the file has no size (a pipe) or turns out longer.
// False on a read failure, with errno telling why. Throws std::bad_alloc when
// the memory runs out.
bool ReadAll(int fd, std::string& text);

}  // namespace quelm
