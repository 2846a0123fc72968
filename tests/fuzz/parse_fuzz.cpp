// Fuzz target: the parser alone, on any bytes.
//
// Besides surviving every input, a parse must give a Block, or an Error with
// one of the parser's messages, or neither; never both. The diagnostic output
// is at most the decimal value of one code point. A parsed script prints, and
// parsing is deterministic: the same text gives the same printed tree.
// Reading the script a statement at a time (ScriptReader) gives the same
// outcome, diagnostics and statements as the whole parse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parse.h"
#include "value.h"

namespace {

using namespace quelm;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool KnownMessage(std::string_view m) {
  static constexpr std::string_view kFixed[] = {
      "unexpected EOF in comment", "Expected end of evaluation ]",
      "Expected end of block }",   "Expected literal after getter $",
      "unexpected EOF in string",  "unexpected EOF in number",
      "Unexpected end of input.",  "Unknown escape sequence character",
      "Nesting too deep",
  };
  for (std::string_view f : kFixed)
    if (m == f) return true;
  // "unexpected EOF: >" followed by the spaces and tabs before the end, and "<".
  constexpr std::string_view kRun = "unexpected EOF: >";
  if (m.size() < kRun.size() + 1 || m.substr(0, kRun.size()) != kRun || m.back() != '<')
    return false;
  for (char c : m.substr(kRun.size(), m.size() - kRun.size() - 1))
    if (c != ' ' && c != '\t') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  SymbolTable syms;
  std::string diagnostics;
  ParseResult r = Parse(syms, text, &diagnostics);
  Check(r.value.isNil() || r.error.isNil());
  for (char c : diagnostics) Check(c >= '0' && c <= '9');
  Check(diagnostics.size() <= 7);
  if (!r.error.isNil()) {
    Check(r.error.kind() == Kind::Error);
    Check(KnownMessage(r.error.as<Error>()->message));
    Check(!diagnostics.empty() == (r.error.as<Error>()->message == "Expected end of evaluation ]"));
  }
  {
    std::string notes;
    ScriptReader reader(syms, text, &notes);
    ParseResult checked = reader.Check();
    Check(notes == diagnostics);
    Check(ToString(checked.error) == ToString(r.error));
    Check(checked.value.isNil() == r.value.isNil());
    if (r.value.kind() == Kind::Block)
      for (const Value& s : r.value.as<Block>()->stmts)
        Check(ToString(reader.Next()) == ToString(s));
    if (!checked.value.isNil()) Check(reader.Next().isNil());
  }
  if (!r.value.isNil()) {
    Check(r.value.kind() == Kind::Block);
    std::string printed = ToString(r.value);
    SymbolTable again;
    Check(ToString(Parse(again, text, &diagnostics).value) == printed);
  }
  return 0;
}
