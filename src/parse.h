// The parser: script text to the tree of values that evaluation runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "source.h"
#include "value.h"

namespace quelm {

// Turns on a trace of the grammar rules entered, written to standard error.
inline bool Debug = false;

// Blocks, evaluations and getters nested deeper than this fail to parse
// ("Nesting too deep"), as do blocks and evaluations nested deeper than the
// native stack of the parsing thread holds; a run of getters never uses it.
constexpr int kMaxNesting = 1000;

// Why a parse ended where it did.
enum class ParseEnd : uint8_t {
  kWhole,        // the text was read to its end (or to whitespace only)
  kFailed,       // a syntax error, at `at`
  kAbandoned,    // the text ended where a construct needed more
  kNoStatement,  // no statement can begin at `at`
  kNoParameter,  // after a command and a space, no parameter can begin at `at`
  kCannotGoOn,   // a statement is followed, with no space, by what cannot follow it
};

// Where and why a parse ended, for telling the user.
struct ParseStop {
  ParseEnd why = ParseEnd::kWhole;
  size_t at = 0;  // byte offset in the text
  // For an abandoned parse: the byte offset of the "{" or "[" at the top
  // level that was still open, or npos.
  size_t open = std::string_view::npos;
};

// What a parse gives: a Block, or an Error, or neither when the input ended
// where a construct still needed a code point.
struct ParseResult {
  Value value;
  Value error;
  ParseStop stop;
};

// The note for the user about a parse that ended before the end of `text`:
// "LINE:COLUMN: " and why (what does not run, and what was found there,
// quoted); empty when the parse read the whole text or failed (a syntax
// error is reported as a failure). `noun` names the text ("file", "entry").
std::string DescribeStop(std::string_view text, const ParseStop& stop, std::string_view noun);

// Parses UTF-8 script text from its start. The parser's diagnostic output goes
// to standard error, or is appended to `diagnostics` when one is given. With
// a `unit` (the text's name), every block made keeps where its statements
// stand in the text (Block::where).
ParseResult Parse(SymbolTable& syms, std::string_view input, std::string* diagnostics = nullptr,
                  std::shared_ptr<const std::string> unit = nullptr);
// A script read a statement at a time, for running it as it is read: Check
// parses the whole text first, keeping nothing, and gives what Parse would
// give, with Bool true in place of the block. After a Check that gave no
// error, each Next makes the next of the block's statements, the same value
// Parse would have put there, and gives none after the last. Only Check
// writes diagnostics and the trace. The text must outlive the reader.
class ScriptReader {
 public:
  ScriptReader(SymbolTable& syms, std::string_view input, std::string* diagnostics = nullptr,
               std::shared_ptr<const std::string> unit = nullptr);
  ~ScriptReader();
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;

  ParseResult Check();
  Value Next();
  // The positions of the statements Next has given so far, with a unit.
  const SourceMap* Where() const;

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
