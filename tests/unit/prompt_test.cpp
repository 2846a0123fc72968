// The prompt loop, driven by a scripted line editor.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "prompt.h"

namespace quelm {
namespace {

// Hands out scripted results; past the script the input has ended.
class ScriptedEditor final : public LineEditor {
 public:
  struct Step {
    Status status;
    std::string text;  // the line, or the failure's description
  };
  ScriptedEditor(std::initializer_list<Step> steps) : steps_(steps) {}
  // Every step a line.
  explicit ScriptedEditor(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) steps_.push_back({Status::Line, l});
  }

  // The script is consumed from the front, one step for each call. `line` is written only for a
  // Line step and `error` only for a Failed one, so an abort or the end of input leaves both as
  // the caller passed them.
  Status Prompt(std::string_view prompt, std::string& line, std::string& error) override {
    // Recorded before the script is looked at, so the prompt that meets the end of input counts as
    // well.
    prompts.emplace_back(prompt);
    if (steps_.empty()) return Status::Eof;
    Step s = steps_.front();
    steps_.pop_front();
    if (s.status == Status::Line) line = s.text;
    if (s.status == Status::Failed) error = s.text;
    return s.status;
  }
  void AddHistory(std::string_view line) override { history.emplace_back(line); }
  // With EntryEnded this checks that entries never nest or overlap: a second start before an end,
  // or an end without a start, fails the running test.
  void EntryStarted() override {
    EXPECT_FALSE(running);
    running = true;
    ++entries;
  }
  void EntryEnded() override {
    EXPECT_TRUE(running);
    running = false;
  }

  std::vector<std::string> prompts;
  std::vector<std::string> history;
  int entries = 0;
  bool running = false;

 private:
  std::deque<Step> steps_;
};

// One interpreter as the program sets it up, writing into `out`.
struct Session {
  // The output callback keeps `this`, so a Session must stay at the address where it was built.
  Session() {
    interp.SetOutput([this](std::string_view b) { out.text += b; });
  }
  // Output gathers in `out` across calls on one Session, so a second call would return the earlier
  // text too.
  std::string Lines(const std::vector<std::string>& lines) {
    ScriptedEditor editor(lines);
    runLines(interp, editor);
    return out.text;
  }
  Interpreter interp;
  struct {
    std::string text;
  } out;
};

// The test framework builds a new fixture for each test, so no bindings or output carry over; test
// bodies use the inherited `interp` and `out` directly.
class PromptTest : public ::testing::Test, protected Session {};

TEST_F(PromptTest, EchoesAndReportsEachEntry) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string output;
  };
  // In the continuation row, `print` writes <3> with no line feed, so the echo of its result
  // follows on the same line: <3> and then >>3.
  const Case cases[] = {
      {"result", {"iadd 1 2"}, ">>3\n"},
      {"unknown order", {"foo"}, ">>nil\nError Cannot evaluate nil order: foo: \n"},
      {"empty line", {""}, ">>nil\n"},
      {"open block", {"to f a {"}, "Error No parse results: \n"},
      {"syntax error", {"print \"abc"}, "Error Unexpected end of input.: \n"},
      {"top-level return", {"return 5"}, ">>5\n"},
      {"top-level break", {"break 5"}, ">>5\n"},
      {"echo binds 1", {"iadd 1 2", "get 1"}, ">>3\n>>3\n"},
      {"report binds 1",
       {"foo", "get 1"},
       ">>nil\nError Cannot evaluate nil order: foo: \n>>Cannot evaluate nil order: foo\n"},
      {"continuation",
       {"\\to f a {", "\\  print \"<$a>\"", "}", "f 3"},
       ">>to f ([list a]) {[list print [list <$a>]]}\n<3>>>3\n"},
      {"failure does not end the loop", {"fail boom", "iadd 2 2"}, ">>nil\nError boom: \n>>4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows bind names such as 1 and f, so each gets its own interpreter instead of the fixture's.
    Session fresh;
    EXPECT_EQ(fresh.Lines(c.lines), c.output);
  }
}

TEST_F(PromptTest, TopLevelRescuerHandlesLaterEntries) {
  // The first entry only installs the rescuer and echoes nil. When foo fails, the block runs with
  // the message as $1, and its value 7 is echoed inside a list where the Error line would
  // otherwise stand.
  EXPECT_EQ(Lines({"rescue {print \"caught $1\\n\"; val 7}", "foo", "iadd 1 2"}),
            ">>nil\n"
            "Rescuing.\ncaught Cannot evaluate nil order: foo\n>>[list 7]\n"
            ">>3\n");
}

TEST_F(PromptTest, ContinuationLinesWaitAndJoinWithLineFeeds) {
  // A lone continuation line runs nothing; the entry is the gathered text.
  ScriptedEditor editor({"\\print \"a\"", "\\print \"b\"", "print \"c\\n\""});
  // The three lines run as one entry, so there is one echo: the 2 is the result of the last print,
  // which wrote "c" and a line feed.
  runLines(interp, editor);
  EXPECT_EQ(out.text, "abc\n>>2\n");
  EXPECT_EQ(editor.entries, 1);
  // Every line goes to the history as read, backslash and all.
  EXPECT_EQ(editor.history,
            (std::vector<std::string>{"\\print \"a\"", "\\print \"b\"", "print \"c\\n\""}));
  // Three lines take four prompts, the last one answered by the end of input. A continuation line
  // is asked for with the same prompt as a fresh entry.
  EXPECT_EQ(editor.prompts, (std::vector<std::string>{"> ", "> ", "> ", "> "}));
}

TEST_F(PromptTest, EmptyLinesAndFailingEntriesGoToTheHistory) {
  // The three lines cover an empty entry, one that fails in evaluation and one that fails in
  // parsing.
  ScriptedEditor editor({"", "foo", "to f {"});
  runLines(interp, editor);
  EXPECT_EQ(editor.history, (std::vector<std::string>{"", "foo", "to f {"}));
}

TEST_F(PromptTest, AbortPrintsAbortedAndStops) {
  ScriptedEditor editor({{LineEditor::Status::Line, "iadd 1 1"},
                         {LineEditor::Status::Aborted, ""},
                         {LineEditor::Status::Line, "iadd 9 9"}});
  runLines(interp, editor);
  EXPECT_EQ(out.text, ">>2\nAborted\n");
  // The third step is never asked for, which shows that the loop ended at the abort.
  EXPECT_EQ(editor.prompts.size(), 2u);
}

TEST_F(PromptTest, EndOfInputStopsQuietlyDroppingPendingText) {
  ScriptedEditor editor({{LineEditor::Status::Line, "\\print x"},
                         {LineEditor::Status::Eof, ""},
                         {LineEditor::Status::Line, "iadd 9 9"}});
  runLines(interp, editor);
  EXPECT_EQ(out.text, "");
  // The gathered line was never started as an entry, so it is neither run nor reported.
  EXPECT_EQ(editor.entries, 0);
}

TEST_F(PromptTest, ReadFailureIsReportedAndKeepsPendingText) {
  ScriptedEditor editor({{LineEditor::Status::Line, "\\print \"a\""},
                         {LineEditor::Status::Failed, "read standard input: Input/output error"},
                         {LineEditor::Status::Line, "print \"b\\n\""}});
  runLines(interp, editor);
  // The "a" comes from the line gathered before the failure, run together with the line after it.
  EXPECT_EQ(out.text, "Error reading line: read standard input: Input/output error\nab\n>>2\n");
  // The failure itself is no line of the history.
  EXPECT_EQ(editor.history, (std::vector<std::string>{"\\print \"a\"", "print \"b\\n\""}));
}

TEST_F(PromptTest, EndlessReadFailureEndsTheLoop) {
  class Broken final : public LineEditor {
   public:
    // Gives neither a line nor an end of input, so only the loop's own limit on failures can stop
    // it.
    Status Prompt(std::string_view, std::string&, std::string& error) override {
      ++calls;
      error = "broken";
      return Status::Failed;
    }
    void AddHistory(std::string_view) override {}
    int calls = 0;
  } editor;
  runLines(interp, editor);
  EXPECT_EQ(editor.calls, kReadFailuresMax);
}

TEST_F(PromptTest, AnInterruptFailsOnlyTheRunningEntry) {
  // What the Ctrl-C handler does while an endless loop runs (an interrupt
  // asked for before an entry runs is dropped when it starts).
  interp.Register(
      "ctrlc",
      [](NativeCall& call) {
        call.interpreter().Interrupt();
        return Handle();
      },
      "interrupts");
  // The condition `bnot 0` stays true, so only the interrupt ends the loop. The second entry's
  // normal result shows that the interrupt does not outlast the entry it stopped.
  EXPECT_EQ(Lines({"while {bnot 0} {ctrlc}", "iadd 1 2"}), ">>nil\nError interrupted: \n>>3\n");
}

TEST(EditorMatchesTest, OneCompletionOrCommonPrefixThenAll) {
  struct Case {
    const char* name;
    // In order: the text before the completed word, the candidates, and the text after it.
    Completions c;
    std::string line;
    size_t start;
    std::vector<std::string> matches;
  };
  // Matches replace the line from `start` on. In the first row the completed line is "x iadd y";
  // cut at byte 2 and without the tail " y", it leaves "iadd". Where the completion's leading text
  // reaches past `start`, as with the two bytes of U+0080, each match carries that text.
  const Case cases[] = {
      {"one", {"x ", {"iadd"}, " y"}, "x ia y", 2, {"iadd"}},
      {"several", {"", {"ladd", "leach", "let"}, ""}, "l", 0, {"l", "ladd", "leach", "let"}},
      {"longer common prefix", {"", {"ladd", "lade"}, ""}, "l", 0, {"lad", "ladd", "lade"}},
      {"no match keeps the word", {"", {"zz"}, ""}, "zz", 0, {"zz"}},
      {"editor starts before the word",
       {"\xC2\x80", {"iadd"}, ""},
       "\xC2\x80ia",
       0,
       {"\xC2\x80iadd"}},
      // "é" and "è" share their first byte: the prefix stops before it.
      {"prefix at a character boundary",
       {"", {"a\xC3\xA9", "a\xC3\xA8"}, ""},
       "a",
       0,
       {"a", "a\xC3\xA9", "a\xC3\xA8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EditorMatches(c.c, c.line, c.start), c.matches);
  }
}

}  // namespace
}  // namespace quelm
