// The interactive prompt loop.
#include "prompt.h"

#include "parse.h"

namespace quelm {

Value runLine(Env& env, std::string_view entry) {
  ParseResult parsed = Parse(env.syms, entry);
  if (!parsed.error.isNil()) return parsed.error;
  if (parsed.value.isNil()) return ErrorFromString("No parse results");
  Result r = Eval(env, parsed.value, {});
  if (!r.value.isNil())
    (void)env.Printi(">>${1}\n", {r.value});
  else
    (void)env.Printi(">>nil\n");
  if (r.effect.flow == FailFlow) return r.effect.value;
  return Value();
}

void runLines(Env& env, LineEditor& editor) {
  std::string pending;
  std::string line;
  std::string error;
  for (;;) {
    switch (editor.Prompt("> ", line, error)) {
      case LineEditor::Status::Aborted: (void)env.Printi("Aborted\n"); return;
      case LineEditor::Status::Eof: return;
      case LineEditor::Status::Failed:
        (void)env.Printi("Error reading line: ${1}\n", {ErrorFromError(&error)});
        continue;
      case LineEditor::Status::Line: break;
    }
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
      Value err = runLine(env, entry);
      if (!err.isNil()) {
        // A failure stops only this entry; the next one starts clean.
        env.ClearInterrupt();
        (void)env.Printi("Error ${1}: \n", {MakeString(err.as<Error>()->message)});
      }
      env.ClearInterrupt();
      pending.clear();
    }
    editor.AddHistory(line);
  }
}

}  // namespace quelm
