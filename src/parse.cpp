// The parser: recursive descent over decoded code points, one function per
// grammar rule. Each rule reads at a position it advances and gives a match
// (a value), no match (nothing), or a failure (an Error). Positions never move
// backwards. A read that needs a code point where the input has ended abandons
// the whole parse; that exit is an exception caught only in ParseScript.
#include "parse.h"

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

namespace quelm {

bool IsLetter(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_' || r == '/' || r > 0x80;
}

namespace {

// A rule's outcome: a match holds a value, a failure an error, no match neither.
struct PR {
  Value v;
  Value err;
  bool matched() const { return !v.isNil(); }
  bool failed() const { return !err.isNil(); }
};

PR Fail(const char* msg) { return {Value(), ErrorFromString(msg)}; }

// The parse is abandoned: the input ended where a code point was needed.
struct Abandon {
  Value err;
};

bool IsWs(char32_t c) { return c == ' ' || c == '\t'; }
bool IsSep(char32_t c) { return c == '\n' || c == '\r' || c == ';'; }
bool IsWsOrSep(char32_t c) { return IsWs(c) || IsSep(c); }

class Parser {
 public:
  Parser(SymbolTable& syms, std::u32string_view in, int64_t& idx, std::string* diag)
      : syms_(syms), in_(in), idx_(idx), diag_(diag) {}

  // script -> statements
  ParseResult Script() {
    try {
      PR r = Statements();
      if (r.failed()) return {Value(), r.err};
      return {Value(new Block(TakeList(r.v))), Value()};
    } catch (Abandon& a) {
      return {Value(), a.err};
    }
  }

 private:
  // ---- small operations ----
  bool IsEof() const { return idx_ >= static_cast<int64_t>(in_.size()); }
  char32_t Peek() {
    if (IsEof()) throw Abandon{};
    return in_[static_cast<size_t>(idx_)];
  }
  bool RequireRune(char32_t req) {
    if (Peek() != req) return false;
    ++idx_;
    return true;
  }
  void Next() {
    ++idx_;
    if (IsEof()) throw Abandon{ErrorFromString("Unexpected end of input.")};
  }
  static void debug(const char* msg) {
    if (Debug) std::fputs(msg, stderr);
  }
  std::string Text(int64_t from, int64_t to) const {
    return EncodeUtf8(in_.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
  }

  // The longest run of code points accepted by `ok`; reaching the end of the
  // input is a failure, never a match.
  template <class Ok>
  PR WhileRuneOk(Ok ok) {
    int64_t start = idx_;
    while (!IsEof()) {
      if (ok(in_[static_cast<size_t>(idx_)])) {
        ++idx_;
        continue;
      }
      if (idx_ == start) return {};
      return {MakeString(Text(start, idx_)), Value()};
    }
    return {Value(), ErrorFromString("unexpected EOF: >" + Text(start, idx_) + "<")};
  }

  PR Ws() {
    debug("ParseWs");
    return WhileRuneOk(IsWs);
  }
  PR Rs() {
    debug("ParseRs");
    SkipWs();
    return WhileRuneOk(IsSep);
  }
  PR WsRs() {
    debug("ParseWsRs");
    SkipWs();
    return WhileRuneOk(IsWsOrSep);
  }
  void SkipWs() { (void)Ws(); }
  void SkipWsRs() { (void)WsRs(); }

  // Counts nesting of blocks, evaluations and getters.
  struct Nest {
    explicit Nest(int& d) : depth(++d) {}
    ~Nest() { --depth; }
    int& depth;
  };

  static std::vector<Value> TakeList(const Value& v) {
    const List* l = v.as<List>();
    std::vector<Value> items;
    items.reserve(l->size());
    for (size_t i = 0; i < l->size(); ++i) items.push_back(l->at(i));
    return items;
  }

  // statements -> statement {separators statement}
  PR Statements() {
    debug("ParseStatements");
    std::vector<Value> list;
    for (;;) {
      PR s = Statement();
      if (s.failed()) {
        debug("error in statement");
        return s;
      }
      if (s.matched()) list.push_back(std::move(s.v));
      PR rs = Rs();
      if (IsEof() || !rs.matched()) break;
    }
    return {MakeList(std::move(list)), Value()};
  }

  // statement -> [whitespace] (command | block | comment)
  PR Statement() {
    debug("ParseStatement");
    SkipWs();
    PR r = Command();
    if (r.failed() || r.matched()) return r;
    r = ParseBlock();
    if (r.failed() || r.matched()) return r;
    return Comment();
  }

  // comment -> "#" {any but a line end} line-end
  PR Comment() {
    debug("ParseComment");
    int64_t start = idx_;
    if (!RequireRune('#')) return {};
    while (!IsEof()) {
      char32_t c = in_[static_cast<size_t>(idx_)];
      if (c == '\n' || c == '\r') return {MakeText(Kind::Comment, Text(start, idx_)), Value()};
      ++idx_;
    }
    return Fail("unexpected EOF in comment");
  }

  // command -> order parameters
  PR Command() {
    debug("ParseCommand");
    PR order = Order();
    if (!order.matched()) return order;
    PR params = Parameters();
    if (params.failed()) return params;
    return {MakeCommand(Kind::Command, std::move(order.v), TakeList(params.v)), Value()};
  }

  Value MakeCommand(Kind k, Value order, std::vector<Value> params) {
    Symbol* sym = nullptr;
    if (order.kind() != Kind::Evaluation) sym = syms_.NameOf(order);
    return Value(new quelm::Command(k, std::move(order), std::move(params), sym));
  }

  // order -> literal | evaluation
  PR Order() {
    debug("ParseOrder");
    PR r = Literal();
    if (r.failed() || r.matched()) return r;
    return Evaluation();
  }

  // parameters -> {whitespace parameter}
  PR Parameters() {
    debug("ParseParameters");
    std::vector<Value> list;
    for (;;) {
      PR ws = Ws();
      if (ws.failed()) return ws;
      if (!ws.matched()) break;
      PR p = Parameter();
      if (p.failed()) return p;
      if (!p.matched()) break;
      list.push_back(std::move(p.v));
    }
    return {MakeList(std::move(list)), Value()};
  }

  // parameter -> literal | evaluation | block | getter
  PR Parameter() {
    debug("ParseParameter");
    PR r = Literal();
    if (r.failed() || r.matched()) return r;
    r = Evaluation();
    if (r.failed() || r.matched()) return r;
    r = ParseBlock();
    if (r.failed() || r.matched()) return r;
    return Getter();
  }

  // evaluation -> "[" command "]"
  PR Evaluation() {
    debug("ParseEvaluation");
    if (!RequireRune('[')) return {};
    Nest nest(depth_);
    if (depth_ > kMaxNesting) return Fail("Nesting too deep");
    PR cmd = Command();
    if (cmd.failed()) return cmd;
    if (!RequireRune(']')) {
      // The code point found in place of "]" goes to the diagnostic stream.
      auto found = static_cast<unsigned>(in_[static_cast<size_t>(idx_)]);
      if (diag_)
        *diag_ += std::to_string(found);
      else
        std::fprintf(stderr, "%u", found);
      return Fail("Expected end of evaluation ]");
    }
    if (!cmd.matched()) return {};
    const quelm::Command* c = cmd.v.as<quelm::Command>();
    return {MakeCommand(Kind::Evaluation, c->order, c->params), Value()};
  }

  // block -> "{" statements [whitespace and separators] "}"
  PR ParseBlock() {
    debug("ParseBlock");
    if (!RequireRune('{')) return {};
    Nest nest(depth_);
    if (depth_ > kMaxNesting) return Fail("Nesting too deep");
    PR stmts = Statements();
    if (stmts.failed()) return stmts;
    SkipWsRs();
    if (!RequireRune('}')) return Fail("Expected end of block }");
    return {Value(new Block(TakeList(stmts.v))), Value()};
  }

  // getter -> "$" (getter | literal)
  PR Getter() {
    debug("ParseGetter");
    if (!RequireRune('$')) return {};
    Nest nest(depth_);
    if (depth_ > kMaxNesting) return Fail("Nesting too deep");
    if (Peek() == '$') {
      PR inner = Getter();
      if (inner.failed()) return inner;
      return {Value(new quelm::Getter(std::move(inner.v), nullptr)), Value()};
    }
    PR lit = Literal();
    if (!lit.matched()) return Fail("Expected literal after getter $");
    Symbol* sym = syms_.NameOf(lit.v);
    if (lit.v.kind() == Kind::Word) {
      if (sym->getter.isNil()) sym->getter = Value(new quelm::Getter(std::move(lit.v), sym));
      return {sym->getter, Value()};
    }
    return {Value(new quelm::Getter(std::move(lit.v), sym)), Value()};
  }

  // literal -> word | string | integer | raw-string
  PR Literal() {
    debug("ParseLiteral");
    PR r = Word();
    if (r.failed() || r.matched()) return r;
    r = String();
    if (r.failed() || r.matched()) return r;
    r = Integer();
    if (r.failed() || r.matched()) return r;
    return RawString();
  }

  // word -> letter {letter | digit}
  PR Word() {
    debug("ParseWord");
    int64_t start = idx_;
    if (!IsLetter(Peek())) return {};
    ++idx_;
    while (!IsEof()) {
      char32_t c = in_[static_cast<size_t>(idx_)];
      if (!IsLetter(c) && !IsNumber(c)) {
        Symbol* sym = syms_.Intern(Text(start, idx_));
        if (sym->word.isNil()) {
          sym->word = MakeWord(sym->name);
          sym->word.as<Str>()->sym = sym;
        }
        return {sym->word, Value()};
      }
      ++idx_;
    }
    return Fail("unexpected EOF in string");
  }

  // integer -> ["-" | "+"] {digit}
  PR Integer() {
    debug("ParseInteger");
    Value v = ParseIntegerAt(in_, idx_);
    if (v.isNil() && IsEof()) return Fail("unexpected EOF in number");
    return {std::move(v), Value()};
  }

  // string -> '"' {escape | any but '"'} '"'
  PR String() {
    debug("ParseString");
    if (Peek() != '"') return {};
    ++idx_;
    std::string text;
    while (!IsEof()) {
      char32_t c = in_[static_cast<size_t>(idx_)];
      PR e = Escape();
      if (e.failed()) return e;
      if (e.matched()) {
        text += e.v.as<Str>()->view();
        ++idx_;
      } else if (c == '"') {
        ++idx_;
        return {MakeString(text), Value()};
      } else {
        EncodeUtf8(c, text);
        ++idx_;
      }
    }
    return Fail("Unexpected end of input.");
  }

  // escape -> "\" one of the escape letters; leaves the position on the letter.
  PR Escape() {
    if (in_[static_cast<size_t>(idx_)] != '\\') return {};
    Next();
    char c;
    switch (in_[static_cast<size_t>(idx_)]) {
      case '"': c = '"'; break;
      case '\\': c = '\\'; break;
      case 'a': c = '\a'; break;
      case 'b': c = '\b'; break;
      case 'e': c = '\x1b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      default: return Fail("Unknown escape sequence character");
    }
    return {MakeString(std::string_view(&c, 1)), Value()};
  }

  // raw-string -> "`" {any but "`"} "`"
  PR RawString() {
    debug("ParseRawString");
    if (Peek() != '`') return {};
    ++idx_;
    int64_t start = idx_;
    while (!IsEof()) {
      if (in_[static_cast<size_t>(idx_)] == '`') {
        std::string text = Text(start, idx_);
        ++idx_;
        return {MakeString(text), Value()};
      }
      ++idx_;
    }
    return Fail("Unexpected end of input.");
  }

  SymbolTable& syms_;
  std::u32string_view in_;
  int64_t& idx_;
  std::string* diag_;  // collects the diagnostic output, when the caller asked
  int depth_ = 0;
};

}  // namespace

Value ParseIntegerAt(std::u32string_view in, int64_t& idx) {
  auto at = [&](int64_t i) { return in[static_cast<size_t>(i)]; };
  if (idx >= static_cast<int64_t>(in.size())) throw Abandon{};
  char32_t c = at(idx);
  bool negative = false;
  uint64_t value = 0;
  if (c == '-') {
    negative = true;
  } else if (c == '+') {
  } else if (IsNumber(c)) {
    value = c - '0';
  } else {
    return Value();
  }
  ++idx;
  // Two's-complement wrap-around, silently, as the arithmetic does.
  while (idx < static_cast<int64_t>(in.size()) && IsNumber(at(idx))) {
    value = value * 10 + (at(idx) - '0');
    ++idx;
  }
  if (idx >= static_cast<int64_t>(in.size())) return Value();
  return Value::Integer(static_cast<int64_t>(negative ? 0 - value : value));
}

ParseResult ParseScript(SymbolTable& syms, std::u32string_view input, int64_t& index,
                        std::string* diagnostics) {
  return Parser(syms, input, index, diagnostics).Script();
}

ParseResult Parse(SymbolTable& syms, std::string_view input, std::string* diagnostics) {
  std::u32string text = DecodeUtf8(input);
  int64_t index = 0;
  return ParseScript(syms, text, index, diagnostics);
}

}  // namespace quelm
