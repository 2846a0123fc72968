// The parser: script text to the tree of values that evaluation runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "value.h"

namespace quelm {

// Turns on a trace of the grammar rules entered, written to standard error.
inline bool Debug = false;

// Blocks, evaluations and getters nested deeper than this fail to parse
// ("Nesting too deep"), as do blocks and evaluations nested deeper than the
// native stack of the parsing thread holds; a run of getters never uses it.
constexpr int kMaxNesting = 1000;

// What a parse gives: a Block, or an Error, or neither when the input ended
// where a construct still needed a code point.
struct ParseResult {
  Value value;
  Value error;
};

// Parses UTF-8 script text from its start. The parser's diagnostic output goes
// to standard error, or is appended to `diagnostics` when one is given.
ParseResult Parse(SymbolTable& syms, std::string_view input, std::string* diagnostics = nullptr);
// A script read a statement at a time, for running it as it is read: Check
// parses the whole text first, keeping nothing, and gives what Parse would
// give, with Bool true in place of the block. After a Check that gave no
// error, each Next makes the next of the block's statements, the same value
// Parse would have put there, and gives none after the last. Only Check
// writes diagnostics and the trace. The text must outlive the reader.
class ScriptReader {
 public:
  ScriptReader(SymbolTable& syms, std::string_view input, std::string* diagnostics = nullptr);
  ~ScriptReader();
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;

  ParseResult Check();
  Value Next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads an integer at `index` of decoded text: an Int, or none when no
// number starts there. The text must not end inside the number.
Value ParseIntegerAt(std::u32string_view input, int64_t& index);

bool IsLetter(char32_t r);
inline bool IsNumber(char32_t r) { return r >= '0' && r <= '9'; }

}  // namespace quelm
