// The interactive prompt loop.
#include "prompt.h"

#include <new>

#include "interrupt.h"
#include "parse.h"

namespace quelm {

Value runLine(Env& env, std::string_view entry) {
  // An entry that exhausts the memory fails with "out of memory"; when that
  // happens while it runs, it is echoed as a failed entry is.
  env.RefillReserve();
  env.BetweenStatements();
  ParseResult parsed;
  env.trace.Clear();
  // An entry gathered from continuation lines begins with the line feed
  // before its first line. Parsed without it, it gives the same statements
  // (a line feed where a statement may begin only separates), and its
  // positions count the lines as they were typed.
  if (entry.size() > 1 && entry[0] == '\n') entry.remove_prefix(1);
  try {
    static const auto unit = std::make_shared<const std::string>("entry");
    std::string notes;
    parsed = Parse(env.syms, entry, &notes, unit);
    if (std::string stop = DescribeStop(entry, parsed.stop, "entry"); !stop.empty())
      notes += "quelm: entry:" + stop + "\n";
    // The code point the parser may have written ends its line where the
    // failure's position follows it.
    if (!parsed.error.isNil() && !notes.empty() && notes.back() != '\n') notes += '\n';
    if (!notes.empty()) {
      Value ignored;
      if (env.Err) (void)env.Err->Write(notes, &ignored);
    }
    if (!parsed.error.isNil())
      TraceSyntaxError(env, parsed.error, unit, PositionIn(entry, parsed.stop.at));
  } catch (const std::bad_alloc&) {
    return env.RecoverFromOutOfMemory();
  }
  if (!parsed.error.isNil()) return parsed.error;
  if (parsed.value.isNil()) return ErrorFromString("No parse results");
  Result r;
  try {
    r = Eval(env, parsed.value, {});
  } catch (const std::bad_alloc&) {
    r = {Value(), Effect::Fail(env.RecoverFromOutOfMemory())};
  }
  if (!r.value.isNil())
    (void)env.Printi(">>${1}\n", {r.value});
  else
    (void)env.Printi(">>nil\n");
  if (r.effect.flow == FailFlow) return r.effect.value;
  // A stopped run fails as a whole, even where a construct took the failure
  // for a plain result (a loop condition that fails is false).
  if (env.Interrupted()) return ErrorFromString(std::string(env.StopMessage()));
  return Value();
}

void runLines(Env& env, LineEditor& editor) {
  std::string pending;
  std::string line;
  std::string error;
  int failures = 0;
  for (;;) {
    switch (editor.Prompt("> ", line, error)) {
      case LineEditor::Status::Aborted: (void)env.Printi("Aborted\n"); return;
      case LineEditor::Status::Eof:
      case LineEditor::Status::Ending: return;
      case LineEditor::Status::Failed:
        (void)env.Printi("Error reading line: ${1}\n", {ErrorFromError(&error)});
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
      Value err = runLine(env, entry);
      editor.EntryEnded();
      if (!err.isNil()) {
        // A failure stops only this entry; the next one starts clean.
        // Where it came from is told unless the user stopped it, or the
        // report could not be written (the output failed, which is told).
        const bool stopped = env.Interrupted();
        env.ClearInterrupt();
        Value unwritten;
        (void)env.Printi("Error ${1}: \n", {MakeString(err.as<Error>()->message)}, &unwritten);
        if (unwritten.isNil() && !stopped) ReportTrace(env, err);
        env.trace.Clear();
      }
      env.ClearInterrupt();
      pending.clear();
    }
    editor.AddHistory(line);
    if (EndingSignal() != 0) return;
  }
}

void ReportTrace(Env& env, const Value& err) {
  FailureTrace& t = env.trace;
  if (t.error.Same(err) && err.kind() == Kind::Error && env.Err) {
    Value ignored;
    (void)env.Err->Write("quelm: " + t.Lines(err.as<Error>()->message), &ignored);
  }
  t.Clear();
}

void TraceSyntaxError(Env& env, const Value& err, std::shared_ptr<const std::string> unit,
                      SourcePos at) {
  FailureTrace& t = env.trace;
  t.Clear();
  t.error = err;
  t.unit = std::move(unit);
  t.at = at;
  t.placed = true;
}

std::vector<std::string> EditorMatches(const Completion& c, std::string_view line, size_t start) {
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
