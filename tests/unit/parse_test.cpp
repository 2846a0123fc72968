// The parser reads UTF-8 bytes: what it makes of text that is not ASCII, or
// not well-formed, and where its failures point.
#include <gtest/gtest.h>

#include <string>

#include "parse.h"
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
      {"words", "p \xC3\xA9t\xC3\xA9 a\xFF" "b\n", "{[list p [list \xC3\xA9t\xC3\xA9 a\xEF\xBF\xBD" "b]]}", ""},
      // Each byte of a cut sequence is one U+FFFD.
      {"cut sequence in a word", "p a\xE2\x82 b\n", "{[list p [list a\xEF\xBF\xBD\xEF\xBF\xBD b]]}", ""},
      {"strings", "p \"\xE2\x82\xAC\\t\xC0\" `r\xFF`\n", "{[list p [list \xE2\x82\xAC\t\xEF\xBF\xBD r\xEF\xBF\xBD]]}", ""},
      {"comment", "# \xF0\x9F\x98\x80 \xED\xA0\x80\np\n", "{[list # \xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD p [list]]}", ""},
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

}  // namespace
}  // namespace quelm
