// The interactive prompt: reading entries, running them, echoing results.
#pragma once

#include <string>
#include <string_view>

#include "environment.h"

namespace quelm {

// A source of edited lines: the terminal's line editor, or plain input.
class LineEditor {
 public:
  enum class Status { Line, Aborted, Eof, Failed };
  virtual ~LineEditor() = default;
  // Shows `prompt` and reads one line (without its line end) into `line`; on
  // Failed, `error` holds the system's description.
  virtual Status Prompt(std::string_view prompt, std::string& line, std::string& error) = 0;
  // Appends a line to the history list.
  virtual void AddHistory(std::string_view line) = 0;
};

// Parses and runs one entry, prints its echo; returns the failure or none.
Value runLine(Env& env, std::string_view entry);
// Runs the prompt loop until the user aborts or the input ends.
void runLines(Env& env, LineEditor& editor);

}  // namespace quelm
