// The interactive prompt: reading entries, running them, echoing results.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quelm/quelm.h"

namespace quelm {

// A source of edited lines: the terminal's line editor, or plain input.
class LineEditor {
 public:
  // Ending: a signal asked the session to end (see CatchEndingSignals).
  enum class Status { Line, Aborted, Eof, Failed, Ending };
  virtual ~LineEditor() = default;
  // Shows `prompt` and reads one line (without its line end) into `line`; on
  // Failed, `error` holds the system's description.
  virtual Status Prompt(std::string_view prompt, std::string& line, std::string& error) = 0;
  // Appends a line to the history list.
  virtual void AddHistory(std::string_view line) = 0;
  // Told when an entry starts and ends running, so that an editor can let
  // Ctrl-C interrupt the entry meanwhile.
  virtual void EntryStarted() {}
  virtual void EntryEnded() {}
};

// Read failures in a row after which the prompt gives up as at the end of
// input: a failure that repeats forever (a closed or broken input) must not
// keep the program spinning.
constexpr int kReadFailuresMax = 100;

// Runs the prompt loop until the user aborts, the input ends or an ending
// signal comes (at the prompt or while an entry runs).
// Each entry runs with Interpreter::RunEntry; a failure is reported on the
// output ("Error MESSAGE: ") and where it came from on the diagnostics.
void runLines(Interpreter& interp, LineEditor& editor);

// What a line editor that completes the text from `start` up to its cursor
// puts in place of that text, from the completion of the word around the
// cursor (the part of the word after the cursor already removed): first the
// text to insert (the one completion, or the longest common prefix of
// several), then, when there are several, each of them. When the editor's
// `start` lies before the word, the text between is kept in front of each.
std::vector<std::string> EditorMatches(const Completions& c, std::string_view line, size_t start);

}  // namespace quelm
