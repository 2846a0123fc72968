// Completing the word around the cursor from the names the prompt can see.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builtin.h"
#include "environment.h"
#include "support.h"

namespace quelm {
namespace {

// Runs the completer against an environment with one pushed frame that holds the builtins. A test
// gives WordCompleter a line and a cursor position and compares what comes back: the text before
// the word, the candidate names for the word, and the text after it. The fixture is built afresh
// for each test, so a name defined in one isn't offered in another.
class CompletionTest : public ::testing::Test {
 protected:
  CompletionTest() {
    (void)env.Push();
    RegisterBuiltins(env);
    RegisterTuringCompleteBuiltins(env);
  }
  // Every name of the global frame, sorted.
  std::vector<std::string> AllNames() {
    // An empty word is a prefix of every name, so nothing is filtered out. The result isn't sorted
    // here, because a test below checks the order in which it came.
    Completion all = WordCompleter(env, "", 0);
    return all.completions;
  }
  Env env;
};

TEST_F(CompletionTest, HeadCompletionsTail) {
  struct Case {
    const char* name;
    std::string line;
    // Counts bytes, not characters: in the U+0080 row the line has four characters but ends at 5.
    size_t pos;
    std::string head;
    // With no match the word itself is the only candidate, so "zz" stays "zz".
    std::vector<std::string> completions;
    std::string tail;
  };
  const Case cases[] = {
      {"prefix", "ia", 2, "", {"iadd"}, ""},
      {"several, sorted", "is", 2, "", {"isnil", "isub"}, ""},
      {"nothing matches", "zz", 2, "", {"zz"}, ""},
      {"after a bracket", "[ia", 3, "[", {"iadd"}, ""},
      {"after a dollar", "print $HE", 9, "print $", {"HELP"}, ""},
      {"cursor inside the word", "x ia y", 3, "x ", {"iadd"}, " y"},
      {"cursor at the word's start", "x ia y", 2, "x ", {"iadd"}, " y"},
      {"cursor inside a longer word", "x iadd y", 4, "x ", {"iadd"}, " y"},
      {"word ends at a brace", "if {ia}", 6, "if {", {"iadd"}, "}"},
      {"underscore and slash are word characters", "a/b_c x", 2, "", {"a/b_c"}, " x"},
      {"characters above U+0080 are word characters",
       "\xC3\xA9t\xC3\xA9 x",
       1,
       "",
       {"\xC3\xA9t\xC3\xA9"},
       " x"},
      {"U+0080 is not", "a\xC2\x80zq", 5, "a\xC2\x80", {"zq"}, ""},
      {"invalid bytes are word characters",
       "x a\xFF"
       "b",
       5,
       "x ",
       {"a\xFF"
        "b"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Completion got = WordCompleter(env, c.line, c.pos);
    EXPECT_EQ(got.head, c.head);
    EXPECT_EQ(got.completions, c.completions);
    EXPECT_EQ(got.tail, c.tail);
  }
}

TEST_F(CompletionTest, AnEmptyWordOffersEveryName) {
  std::vector<std::string> all = AllNames();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  for (const char* name : {"iadd", "while", "HELP", "true", "false"})
    EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
  // After a space the word is empty too; head and tail keep the line.
  Completion mid = WordCompleter(env, "print  x", 6);
  // Position 6 lies between the two spaces, so each part keeps one of them.
  EXPECT_EQ(mid.head, "print ");
  EXPECT_EQ(mid.completions, all);
  EXPECT_EQ(mid.tail, " x");
}

TEST_F(CompletionTest, OffersWhatEntriesDefined) {
  (void)env.Define("iamnew", MakeString("v"), 0);
  EXPECT_EQ(WordCompleter(env, "ia", 2).completions, (std::vector<std::string>{"iadd", "iamnew"}));
}

}  // namespace
}  // namespace quelm
