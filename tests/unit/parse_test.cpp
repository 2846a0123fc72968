// The parser reads UTF-8 bytes: what it makes of text that is not ASCII, or
// not well-formed, and where its failures point.
#include <gtest/gtest.h>

#include <string>

#include "parse.h"
#include "source.h"
#include "value.h"

namespace quelm {
namespace {

// Texts taken from the script are its code points: a byte that begins no
// well-formed sequence reads as U+FFFD (EF BF BD), which is a letter, while
// U+0080 is not one.
TEST(Parse, TextsAreCodePointsOfTheScript) {
  const struct {
    const char* name;
    std::string in;
    std::string printed;  // of the script's block, or the failure
    std::string diagnostics;
  } rows[] = {
      {"words",
       "p \xC3\xA9t\xC3\xA9 a\xFF"
       "b\n",
       "{[list p [list \xC3\xA9t\xC3\xA9 a\xEF\xBF\xBD"
       "b]]}",
       ""},
      // Each byte of a cut sequence is one U+FFFD.
      {"cut sequence in a word", "p a\xE2\x82 b\n", "{[list p [list a\xEF\xBF\xBD\xEF\xBF\xBD b]]}",
       ""},
      {"strings", "p \"\xE2\x82\xAC\\t\xC0\" `r\xFF`\n",
       "{[list p [list \xE2\x82\xAC\t\xEF\xBF\xBD r\xEF\xBF\xBD]]}", ""},
      {"comment", "# \xF0\x9F\x98\x80 \xED\xA0\x80\np\n",
       "{[list # \xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD p [list]]}", ""},
      {"U+0080 ends a word", "[a \xC2\x80]\n", "Expected end of evaluation ]", "128"},
      {"ASCII in place of ]", "[a ,]\n", "Expected end of evaluation ]", "44"},
      {"bad escape", "p \"\\\xC3\xA9\"\n", "Unknown escape sequence character", ""},
      {"end inside whitespace", "p \xC3\xA9 \t", "unexpected EOF: > \t<", ""},
      {"end inside a word", "p \xC3\xA9", "unexpected EOF in string", ""},
  };
  for (const auto& r : rows) {
    SymbolTable syms;
    std::string diagnostics;
    const ParseResult p = Parse(syms, r.in, &diagnostics);
    EXPECT_EQ(ToString(p.error.isNil() ? p.value : p.error), r.printed) << r.name;
    EXPECT_EQ(diagnostics, r.diagnostics) << r.name;
  }
}

// A script read statement by statement gives what the whole parse gives: the
// same failure with the same diagnostics, the same "neither" where the parse
// is abandoned, and otherwise the block's statements one by one, made with
// the same symbols, then none.
TEST(ScriptReader, GivesWhatTheWholeParseGives) {
  const std::string deepest = std::string(kMaxNesting, '{') + std::string(kMaxNesting, '}');
  const std::string tooDeep = "p " + std::string(kMaxNesting + 1, '[') + "q";
  const struct {
    const char* name;
    std::string in;
  } rows[] = {
      {"separators", "a;b\n  a ; ;; b\r\n"},
      {"every kind of statement", "# note\np 1 -2 \"s\\t\" `r` $x $$y [q $1] {a; {b}}\n{c}\n"},
      {"texts not ASCII",
       "p \xC3\xA9t\xC3\xA9 \"\xE2\x82\xAC\" a\xFF"
       "b\n# \xF0\x9F\x98\x80\n"},
      {"block without line feed", "p\n{a; b}"},
      {"stops where no statement begins", "p x]\nq\n"},
      {"stops at a getter", "p\n$x\nq\n"},
      {"nesting at the limit", "p\n" + deepest + "\n"},
      {"empty", ""},
      {"line feed only", "\n"},
      {"blanks only", " \t"},
      {"open block at the end", "p\n{\na\n"},
      {"backslash at the end", "p\nq \"\\"},
      {"error in the last statement", "p 1\nq [r\n"},
      {"error inside a block", "p 1\n{a # x}\n"},
      {"error at the very end", "p 1\nq"},
      {"nesting too deep", "p 1\n" + tooDeep + "\n"},
  };
  for (const auto& r : rows) {
    SymbolTable syms;
    std::string wholeNotes, readNotes;
    const ParseResult whole = Parse(syms, r.in, &wholeNotes);
    ScriptReader reader(syms, r.in, &readNotes);
    const ParseResult checked = reader.Check();
    EXPECT_EQ(ToString(checked.error), ToString(whole.error)) << r.name;
    EXPECT_EQ(readNotes, wholeNotes) << r.name;
    EXPECT_EQ(checked.value.isNil(), whole.value.isNil()) << r.name;
    if (whole.value.isNil()) continue;
    for (const Value& want : whole.value.as<Block>()->stmts) {
      const Value got = reader.Next();
      ASSERT_EQ(got.kind(), want.kind()) << r.name << ": " << ToString(want);
      EXPECT_EQ(ToString(got), ToString(want)) << r.name;
      if (want.kind() == Kind::Command) {
        EXPECT_EQ(got.as<Command>()->orderSym, want.as<Command>()->orderSym) << r.name;
        EXPECT_EQ(got.as<Command>()->plainParams, want.as<Command>()->plainParams) << r.name;
      }
    }
    EXPECT_TRUE(reader.Next().isNil()) << r.name;
    EXPECT_TRUE(reader.Next().isNil()) << r.name;
    EXPECT_EQ(readNotes, wholeNotes) << r.name;
  }
}

// Lines end at a line feed, a lone carriage return or the pair; columns
// count code points, a malformed byte as one. Counted on from any earlier
// position, the position is the one counted from the start.
TEST(SourcePositions, LinesAndColumnsInCodePoints) {
  const std::string text = "ab\r\nc\rd\xC3\xA9x\n\xFF\x80y\n\n" + std::string(70, 'z') + "\n";
  struct Case {
    size_t offset;
    uint32_t line, column;
  };
  const Case cases[] = {{0, 1, 1},  {2, 1, 3},  {4, 2, 1},  {6, 3, 1},  {9, 3, 3},
                        {11, 4, 1}, {13, 4, 3}, {15, 5, 1}, {86, 6, 71}};
  for (const Case& c : cases) {
    SourcePos at = PositionIn(text, c.offset);
    EXPECT_EQ(at.line, c.line) << c.offset;
    EXPECT_EQ(at.column, c.column) << c.offset;
  }
  for (size_t step = 1; step < 9; ++step) {
    SourcePos pos{1, 1};
    size_t from = 0;
    for (size_t to = 0; to <= text.size(); to += step) {
      // Only code point boundaries are asked for.
      if (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80 &&
          static_cast<unsigned char>(text[to - 1]) >= 0xC0)
        continue;
      AdvancePosition(text, from, to, pos);
      from = to;
      SourcePos whole = PositionIn(text, to);
      EXPECT_EQ(pos.line, whole.line) << step << " " << to;
      EXPECT_EQ(pos.column, whole.column) << step << " " << to;
    }
  }
}

}  // namespace
}  // namespace quelm
