// The terminal line editor: GNU readline, driven through its callback
// interface so that Ctrl-C at the prompt ends the prompt.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "prompt.h"

namespace quelm {

class Interpreter;
class History;

// Readline keeps its state in globals, so only one of these may exist.
class ReadlineEditor final : public LineEditor {
 public:
  // Completion offers the names `interp` defines; the history list starts as
  // `history` and the lines added go to it too. `flush` writes out whatever
  // the program has buffered for standard output, before each prompt.
  ReadlineEditor(Interpreter& interp, History& history, std::function<void()> flush);
  ~ReadlineEditor() override;
  ReadlineEditor(const ReadlineEditor&) = delete;
  ReadlineEditor& operator=(const ReadlineEditor&) = delete;

  Status Prompt(std::string_view prompt, std::string& line, std::string& error) override;
  void AddHistory(std::string_view line) override;
  void EntryStarted() override;
  void EntryEnded() override;

 private:
  static void OnLine(char* line);
  static char** OnComplete(const char* text, int start, int end);
  static int ReadByte(FILE* in);
  void Suspend();

  Interpreter& interp_;
  History& history_;
  std::function<void()> flush_;
  // What the line handler left for the prompt in progress.
  bool done_ = false;
  bool eof_ = false;
  std::string line_;
  int readError_ = 0;  // errno of a failed read of the terminal, or 0
};

}  // namespace quelm
