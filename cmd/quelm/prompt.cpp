// The interactive prompt loop.
#include "prompt.h"

#include "interrupt.h"

namespace quelm {

void runLines(Interpreter& interp, LineEditor& editor) {
  std::string pending;
  std::string line;
  std::string error;
  int failures = 0;
  for (;;) {
    switch (editor.Prompt("> ", line, error)) {
      case LineEditor::Status::Aborted: (void)interp.Print("Aborted\n"); return;
      case LineEditor::Status::Eof:
      case LineEditor::Status::Ending: return;
      case LineEditor::Status::Failed:
        (void)interp.Print("Error reading line: ${1}\n", {Handle::Error(error)});
        if (++failures >= kReadFailuresMax) return;
        continue;
      case LineEditor::Status::Line: break;
    }
    failures = 0;
    if (!line.empty() && line[0] == '\\') {
      // A continuation line: gathered, not run yet.
      pending += '\n';
      pending.append(line, 1, std::string::npos);
    } else {
      std::string entry;
      if (!pending.empty()) {
        entry = pending;
        entry += '\n';
      }
      entry += line;
      entry += '\n';
      editor.EntryStarted();
      Outcome o = interp.RunEntry(entry);
      editor.EntryEnded();
      // A failure stops only this entry; the next one starts clean. Where it
      // came from is told unless the user stopped it, or the report could
      // not be written (the output failed, which is told).
      if (!o.ok() && interp.Print("Error ${1}: \n", {Handle::String(o.error)}) &&
          o.status == Outcome::Status::Failed) {
        if (std::string trace = o.trace(); !trace.empty())
          interp.WriteDiagnostics("quelm: " + trace);
      }
      pending.clear();
    }
    editor.AddHistory(line);
    if (EndingSignal() != 0) return;
  }
}

std::vector<std::string> EditorMatches(const Completions& c, std::string_view line, size_t start) {
  std::string keep;
  if (start < c.head.size() && c.head.size() <= line.size())
    keep.assign(line.substr(start, c.head.size() - start));
  std::vector<std::string> out;
  if (c.completions.empty()) return out;
  // The common prefix of all completions (the one itself when alone).
  std::string_view common = c.completions[0];
  for (const std::string& s : c.completions) {
    size_t n = 0;
    while (n < common.size() && n < s.size() && common[n] == s[n]) ++n;
    common = common.substr(0, n);
  }
  // Never end inside a character, and never cut into the word itself.
  size_t word = line.size() >= c.head.size() + c.tail.size()
                    ? line.size() - c.head.size() - c.tail.size()
                    : 0;
  const std::string& first = c.completions[0];
  while (common.size() > word && common.size() < first.size() &&
         (static_cast<unsigned char>(first[common.size()]) & 0xC0) == 0x80)
    common.remove_suffix(1);
  out.push_back(keep + std::string(common));
  if (c.completions.size() > 1)
    for (const std::string& s : c.completions) out.push_back(keep + s);
  return out;
}

}  // namespace quelm
