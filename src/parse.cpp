// The parser: recursive descent over the code points of the script, one
// function per grammar rule. Each rule reads at a position it advances and
// gives a match (a value), no match (nothing), or a failure (an Error).
// Positions never move backwards. A read that needs a code point where the
// input has ended abandons the whole parse; that exit is an exception caught
// only where a parse starts: Parser::Script, Parser::Check and
// Parser::NextStatement.
//
// The parser comes in two builds of the same rules. One makes the values; the
// other only checks, making nothing: every choice a rule takes depends on the
// text and the position alone, never on the values made, so both builds take
// the same path through any text and fail at the same place with the same
// message. A script file is checked whole first, then its top-level
// statements are made one at a time as they are run.
#include "parse.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "environment.h"
#include "support.h"

namespace quelm {

bool IsLetter(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_' || r == '/' || r > 0x80;
}

namespace {

// A rule's outcome: a match holds a value, a failure an error, no match neither.
struct BuildPR {
  Value v;
  Value err;
  BuildPR() = default;
  BuildPR(Value match, Value failure) : v(std::move(match)), err(std::move(failure)) {}
  BuildPR(const BuildPR&) = default;
  BuildPR(BuildPR&&) = default;
  BuildPR& operator=(const BuildPR&) = default;
  BuildPR& operator=(BuildPR&&) = default;
  // In line: one is dropped at every step of the parse.
  [[gnu::always_inline]] ~BuildPR() {}
  bool matched() const { return !v.isNil(); }
  bool failed() const { return !err.isNil(); }
};

// The same in the checking build, where a match keeps no value.
struct CheckPR {
  CheckPR() = default;
  CheckPR(const Value& v, Value e) : m(!v.isNil()), err(std::move(e)) {}
  bool m = false;
  Value err;
  bool matched() const { return m; }
  bool failed() const { return !err.isNil(); }
};

// The parse is abandoned: the input ended where a code point was needed.
struct Abandon {
  Value err;
};

bool IsWs(char32_t c) { return c == ' ' || c == '\t'; }
bool IsSep(char32_t c) { return c == '\n' || c == '\r' || c == ';'; }
bool IsWsOrSep(char32_t c) { return IsWs(c) || IsSep(c); }

// Reads an integer at `idx` of bytes or of decoded code points: an Int, or
// none when no number starts there or the input ends inside it. Every
// character involved is ASCII, so both give the same answer.
template <class Char>
Value IntegerAt(const Char* in, size_t size, size_t& idx) {
  if (idx >= size) throw Abandon{};
  auto c = static_cast<char32_t>(in[idx]);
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
  while (idx < size && IsNumber(static_cast<char32_t>(in[idx]))) {
    value = value * 10 + (static_cast<char32_t>(in[idx]) - '0');
    ++idx;
  }
  if (idx >= size) return Value();
  return Value::Integer(static_cast<int64_t>(negative ? 0 - value : value));
}

// The parser reads UTF-8 bytes and decodes a code point only where one is
// not ASCII: every character the grammar looks for is ASCII, and no byte of
// a multi-byte sequence is. Texts taken from the input are its code points
// encoded again, so a malformed byte becomes U+FFFD.
//
// `kBuild` false gives the checking build: a match then holds a placeholder,
// Bool true, in place of the value.
template <bool kBuild>
class Parser {
  using PR = std::conditional_t<kBuild, BuildPR, CheckPR>;

 public:
  Parser(SymbolTable& syms, std::string_view in, std::string* diag, bool trace = true,
         std::shared_ptr<const std::string> unit = nullptr)
      : syms_(syms), in_(in), diag_(diag), trace_(trace), unit_(std::move(unit)) {}

  // script -> statements
  ParseResult Script() {
    try {
      Value err = Statements();
      if (!err.isNil()) return {Value(), err, Failed()};
      // The script's own statements are all that is left on the stack:
      // the stack itself becomes the block, saving a copy of its largest part.
      Value block(new Block(std::move(items_)));
      if constexpr (kBuild) LocateTop(block.as<Block>());
      return {std::move(block), Value(), stop_};
    } catch (Abandon& a) {
      return {Value(), a.err, Abandoned()};
    }
  }

  // The position of the last top-level statement NextStatement made, as a
  // map of one statement; null without a unit. Counted when asked for: only
  // a failure leaving that statement asks.
  const SourceMap* TopMap() {
    if (!unit_ || lastTop_ == std::string_view::npos) return nullptr;
    top_ = std::make_shared<SourceMap>(SourceMap{unit_, {PositionIn(in_, lastTop_)}});
    return top_.get();
  }

  // What Script would give, with a placeholder for the block. The statements
  // are made later, a little deeper in the native stack, and making them
  // takes more of it per level of nesting than checking them (up to about
  // half as much again): a check therefore keeps to half the stack left, so
  // that whatever it passes can be made.
  ParseResult Check() requires(!kBuild) {
    char probe;
    const auto at = reinterpret_cast<uintptr_t>(&probe);
    if (at > stackLimit_) stackLimit_ += (at - stackLimit_) / 2;
    try {
      Value err = Statements();
      if (!err.isNil()) return {Value(), err, Failed()};
      return {Placeholder(), Value(), stop_};
    } catch (Abandon& a) {
      return {Value(), a.err, Abandoned()};
    }
  }

  // The script's statements one at a time, each made when asked for: the
  // loop of Statements at the top level, resumed once per statement. Gives
  // none after the last. Meant for text that passed Check, on which it can
  // neither fail nor be abandoned; should it be, the script ends there.
  Value NextStatement() requires kBuild {
    try {
      while (!done_) {
        SourcePos start;
        size_t startByte;
        PR s = Statement(start, startByte);
        if (s.failed()) break;
        if (s.matched()) lastTop_ = startByte;
        PR rs = Rs();
        if (IsEof() || !rs.matched()) done_ = true;
        if (s.matched()) return std::move(s.v);
      }
    } catch (Abandon&) {
    }
    done_ = true;
    return Value();
  }

 private:
  // ---- small operations ----
  bool IsEof() const { return idx_ >= in_.size(); }
  unsigned char Byte() const { return static_cast<unsigned char>(in_[idx_]); }
  // The code point at the position, which is not the end; `len` gets its
  // length in bytes.
  char32_t At(size_t& len) const {
    if (Byte() < 0x80) {
      len = 1;
      return Byte();
    }
    const char* p = in_.data() + idx_;
    char32_t c = DecodeOne(p, in_.data() + in_.size());
    len = static_cast<size_t>(p - (in_.data() + idx_));
    return c;
  }
  char32_t At() const {
    size_t len;
    return At(len);
  }
  // Moves past the code point at the position.
  void Skip() {
    size_t len;
    At(len);
    idx_ += len;
  }
  char32_t Peek() {
    if (IsEof()) throw Abandon{};
    return At();
  }
  bool RequireRune(char32_t req) {
    if (Peek() != req) return false;
    ++idx_;  // `req` is ASCII
    return true;
  }
  void Next() {
    Skip();
    if (IsEof()) throw Abandon{ErrorFromString("Unexpected end of input.")};
  }
  void debug(const char* msg) const {
    if (Debug && trace_) std::fputs(msg, stderr);
  }
  static PR Fail(const char* msg) { return {Value(), ErrorFromString(msg)}; }
  // Whether a rule's outcome settles a choice of rules: a match or a failure.
  // Each choice keeps each outcome in a variable of its own: assigning one
  // outcome over another costs more than it seems once it is not inlined.
  static bool Decided(const PR& r) { return r.failed() || r.matched(); }
  // What a match holds in the checking build.
  static Value Placeholder() { return Value::Boolean(true); }
  // The code points of bytes [from, to), encoded again.
  std::string_view Text(size_t from, size_t to) {
    std::string_view raw = in_.substr(from, to - from);
    for (char c : raw)
      if (static_cast<unsigned char>(c) >= 0x80) {
        text_.clear();
        const char* p = raw.data();
        const char* end = in_.data() + in_.size();
        while (p < raw.data() + raw.size()) EncodeUtf8(DecodeOne(p, end), text_);
        return text_;
      }
    return raw;
  }

  // The longest run of (ASCII) characters accepted by `ok`; reaching the end
  // of the input is a failure, never a match. A match holds no text: the
  // runs only separate.
  template <class Ok>
  PR WhileRuneOk(Ok ok) {
    size_t start = idx_;
    while (!IsEof()) {
      if (ok(Byte())) {
        ++idx_;
        continue;
      }
      if (idx_ == start) return {};
      return {Value::Boolean(true), Value()};
    }
    return {Value(), ErrorFromString("unexpected EOF: >" + std::string(Text(start, idx_)) + "<")};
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

  // Counts nesting of blocks, evaluations and getters: one level, or the
  // levels of a run of getters.
  struct Nest {
    explicit Nest(int& d) : depth(++d) {}
    ~Nest() { depth -= levels; }
    int& depth;
    int levels = 1;
  };
  // Whether the construct just entered nests one level too deep: past
  // kMaxNesting, or (each level being a few calls of the rules) too close to
  // the end of the native stack.
  bool TooDeep() const {
    char probe;
    return depth_ > kMaxNesting || reinterpret_cast<uintptr_t>(&probe) < stackLimit_;
  }

  // Statements and parameters being collected wait on one stack, so each
  // block and command gets storage of exactly its size.
  std::vector<Value> TakeItems(size_t mark) {
    std::vector<Value> items(std::make_move_iterator(items_.begin() + static_cast<ptrdiff_t>(mark)),
                             std::make_move_iterator(items_.end()));
    items_.resize(mark);
    return items;
  }

  // statements -> statement {separators statement}
  // The statements are left on the stack of items; gives the failure or none.
  Value Statements() {
    debug("ParseStatements");
    for (;;) {
      SourcePos start;
      size_t startByte;
      PR s = Statement(start, startByte);
      if (s.failed()) {
        debug("error in statement");
        return s.err;
      }
      if constexpr (kBuild)
        if (s.matched()) {
          items_.push_back(std::move(s.v));
          if (unit_) {
            if (depth_ > 0)
              starts_.push_back(start);
            else
              topStarts_.push_back(startByte);
          }
        }
      PR rs = Rs();
      if (IsEof() || !rs.matched()) {
        if (depth_ == 0 && !IsEof()) NoteStop();
        break;
      }
    }
    return Value();
  }

  // statement -> [whitespace] (command | block | comment)
  // `startByte` gets where the statement begins, after the whitespace, and
  // `start` its position when the positions are kept (the top level's are
  // counted later, when asked for).
  PR Statement(SourcePos& start, size_t& startByte) {
    debug("ParseStatement");
    SkipWs();
    startByte = idx_;
    if (kBuild && unit_ && depth_ > 0) start = PosOf(idx_);
    // Set once the statement is read: the statements of its blocks set it too.
    if (PR r = Command(Kind::Command); Decided(r)) {
      stmt_ = kCommandStatement;
      return r;
    }
    if (PR r = ParseBlock(); Decided(r)) {
      stmt_ = kBlockStatement;
      return r;
    }
    PR r = Comment();
    stmt_ = Decided(r) ? kCommentStatement : kNoneYet;
    return r;
  }

  // The top-level statements end before the end of the text, at the
  // position: why, from the statement before and what follows it.
  void NoteStop() {
    ParseEnd why = ParseEnd::kCannotGoOn;
    const unsigned char before = idx_ > 0 ? static_cast<unsigned char>(in_[idx_ - 1]) : '\n';
    if (stmt_ == kNoneYet)
      why = ParseEnd::kNoStatement;
    else if (stmt_ == kCommandStatement && IsWs(before))
      why = ParseEnd::kNoParameter;
    stop_ = {why, idx_, std::string_view::npos};
  }
  ParseStop Failed() const { return {ParseEnd::kFailed, std::min(idx_, in_.size()), open_}; }
  ParseStop Abandoned() const { return {ParseEnd::kAbandoned, in_.size(), open_}; }

  // The position of the byte at `at`, at or after the one asked for before.
  SourcePos PosOf(size_t at) {
    AdvancePosition(in_, posByte_, at, pos_);
    posByte_ = at;
    return pos_;
  }
  // Gives the top-level block `b` its map, from the offsets of its
  // statements, counted from the start once the whole text is read.
  void LocateTop(Block* b) requires kBuild {
    if (!unit_) return;
    std::vector<SourcePos> at;
    at.reserve(topStarts_.size());
    SourcePos pos{1, 1};
    size_t from = 0;
    for (size_t offset : topStarts_) {
      AdvancePosition(in_, from, offset, pos);
      from = offset;
      at.push_back(pos);
    }
    b->where = std::make_shared<const SourceMap>(SourceMap{unit_, std::move(at)});
  }
  // Gives `b`, whose statements are the last ones collected from `mark` of
  // the stack of their positions on, its map.
  void Locate(Block* b, size_t mark) requires kBuild {
    if (!unit_) return;
    std::vector<SourcePos> at(starts_.begin() + static_cast<ptrdiff_t>(mark), starts_.end());
    starts_.resize(mark);
    b->where = std::make_shared<const SourceMap>(SourceMap{unit_, std::move(at)});
  }

  // comment -> "#" {any but a line end} line-end
  PR Comment() {
    debug("ParseComment");
    size_t start = idx_;
    if (!RequireRune('#')) return {};
    while (!IsEof()) {
      unsigned char c = Byte();
      if (c == '\n' || c == '\r') {
        if constexpr (!kBuild) return {Placeholder(), Value()};
        return {MakeText(Kind::Comment, Text(start, idx_)), Value()};
      }
      ++idx_;
    }
    return Fail("unexpected EOF in comment");
  }

  // command -> order parameters; made with the kind `k` (Command, or
  // Evaluation for the command inside brackets).
  PR Command(Kind k) {
    debug("ParseCommand");
    PR order = Order();
    if (!order.matched()) return order;
    const size_t mark = items_.size();
    PR params = Parameters();
    if (params.failed()) return params;
    if constexpr (!kBuild) {
      return {Placeholder(), Value()};
    } else {
      Symbol* sym = nullptr;
      if (order.v.kind() != Kind::Evaluation) sym = syms_.NameOf(order.v);
      std::span<Value> ps(items_.data() + mark, items_.size() - mark);
      Value c = quelm::Command::Make(k, std::move(order.v), ps, sym);
      items_.resize(mark);
      return {std::move(c), Value()};
    }
  }

  // order -> literal | evaluation
  PR Order() {
    debug("ParseOrder");
    if (PR r = Literal(); Decided(r)) return r;
    return Evaluation();
  }

  // parameters -> {whitespace parameter}
  // The parameters are left on the stack of items.
  PR Parameters() {
    debug("ParseParameters");
    for (;;) {
      PR ws = Ws();
      if (ws.failed()) return ws;
      if (!ws.matched()) break;
      PR p = Parameter();
      if (p.failed()) return p;
      if (!p.matched()) break;
      if constexpr (kBuild) items_.push_back(std::move(p.v));
    }
    return {};
  }

  // parameter -> literal | evaluation | block | getter
  PR Parameter() {
    debug("ParseParameter");
    if (PR r = Literal(); Decided(r)) return r;
    if (PR r = Evaluation(); Decided(r)) return r;
    if (PR r = ParseBlock(); Decided(r)) return r;
    return Getter();
  }

  // evaluation -> "[" command "]"
  PR Evaluation() {
    debug("ParseEvaluation");
    if (!RequireRune('[')) return {};
    if (depth_ == 0) open_ = idx_ - 1;
    Nest nest(depth_);
    if (TooDeep()) return Fail("Nesting too deep");
    PR cmd = Command(Kind::Evaluation);
    if (cmd.failed()) return cmd;
    if (!RequireRune(']')) {
      // The code point found in place of "]" goes to the diagnostic stream.
      auto found = static_cast<unsigned>(At());
      if (diag_)
        *diag_ += std::to_string(found);
      else
        std::fprintf(stderr, "%u", found);
      return Fail("Expected end of evaluation ]");
    }
    if (depth_ == 1) open_ = std::string_view::npos;
    return cmd;
  }

  // block -> "{" statements [whitespace and separators] "}"
  PR ParseBlock() {
    debug("ParseBlock");
    if (!RequireRune('{')) return {};
    if (depth_ == 0) open_ = idx_ - 1;
    Nest nest(depth_);
    if (TooDeep()) return Fail("Nesting too deep");
    const size_t mark = items_.size();
    const size_t startsMark = starts_.size();
    Value err = Statements();
    if (!err.isNil()) return {Value(), err};
    SkipWsRs();
    if (!RequireRune('}')) return Fail("Expected end of block }");
    if (depth_ == 1) open_ = std::string_view::npos;
    if constexpr (!kBuild) {
      return {Placeholder(), Value()};
    } else {
      Value block(new Block(TakeItems(mark)));
      Locate(block.as<Block>(), startsMark);
      return {std::move(block), Value()};
    }
  }

  // getter -> "$" (getter | literal)
  // A run of "$" is read in a loop, not by recursion, as it may be long: each
  // "$" is a level of nesting around the getter of the literal ending it.
  PR Getter() {
    debug("ParseGetter");
    if (!RequireRune('$')) return {};
    Nest nest(depth_);
    if (TooDeep()) return Fail("Nesting too deep");
    if (Peek() == '$') [[unlikely]] {
      PR err = RestOfRun(nest);
      if (err.failed()) return err;
    }
    PR lit = Literal();
    if (!lit.matched()) return Fail("Expected literal after getter $");
    if constexpr (!kBuild) {
      return lit;
    } else {
      if (nest.levels > 1) [[unlikely]]
        return {RunOfGetters(std::move(lit.v), nest.levels), Value()};
      Symbol* sym = syms_.NameOf(lit.v);
      if (lit.v.kind() == Kind::Word) {
        if (sym->getter.isNil()) sym->getter = Value(new quelm::Getter(std::move(lit.v), sym));
        return {sym->getter, Value()};
      }
      return {Value(new quelm::Getter(std::move(lit.v), sym)), Value()};
    }
  }

  // Reads the "$" of a run after its first, each a level of `nest`.
  [[gnu::noinline]] PR RestOfRun(Nest& nest) {
    do {
      debug("ParseGetter");
      ++idx_;
      ++depth_;
      ++nest.levels;
      if (TooDeep()) return Fail("Nesting too deep");
    } while (Peek() == '$');
    return {};
  }

  // The getters of a run of `levels` "$" ending in the literal `lit`.
  [[gnu::noinline]] Value RunOfGetters(Value lit, int levels) requires kBuild {
    Symbol* sym = syms_.NameOf(lit);
    Value g;
    if (lit.kind() == Kind::Word) {
      if (sym->getter.isNil()) sym->getter = Value(new quelm::Getter(std::move(lit), sym));
      g = sym->getter;
    } else {
      g = Value(new quelm::Getter(std::move(lit), sym));
    }
    for (int i = 1; i < levels; ++i) g = Value(new quelm::Getter(std::move(g), nullptr));
    return g;
  }

  // literal -> word | string | integer | raw-string
  PR Literal() {
    debug("ParseLiteral");
    if (PR r = Word(); Decided(r)) return r;
    if (PR r = String(); Decided(r)) return r;
    if (PR r = Integer(); Decided(r)) return r;
    return RawString();
  }

  // word -> letter {letter | digit}
  PR Word() {
    debug("ParseWord");
    size_t start = idx_;
    if (!IsLetter(Peek())) return {};
    Skip();
    while (!IsEof()) {
      size_t len;
      char32_t c = At(len);
      if (!IsLetter(c) && !IsNumber(c)) {
        if constexpr (!kBuild) return {Placeholder(), Value()};
        // Every name gets one Word, which knows its symbol.
        Symbol* sym = syms_.Intern(Text(start, idx_));
        if (sym->word.isNil()) {
          sym->word = MakeWord(sym->name);
          sym->word.as<Str>()->CacheSymbol(sym);
        }
        return {sym->word, Value()};
      }
      idx_ += len;
    }
    return Fail("unexpected EOF in string");
  }

  // integer -> ["-" | "+"] {digit}
  PR Integer() {
    debug("ParseInteger");
    Value v = IntegerAt(reinterpret_cast<const unsigned char*>(in_.data()), in_.size(), idx_);
    if (v.isNil() && IsEof()) return Fail("unexpected EOF in number");
    return {std::move(v), Value()};
  }

  // string -> '"' {escape | any but '"'} '"'
  PR String() {
    debug("ParseString");
    if (Peek() != '"') return {};
    ++idx_;
    text_.clear();
    while (!IsEof()) {
      unsigned char c = Byte();
      if (c == '\\') {
        char e = 0;
        PR err = Escape(e);
        if (err.failed()) return err;
        if constexpr (kBuild) text_ += e;
        ++idx_;
      } else if (c == '"') {
        ++idx_;
        if constexpr (!kBuild) return {Placeholder(), Value()};
        return {MakeString(text_), Value()};
      } else if (!kBuild || c < 0x80) {
        // No byte of a sequence that is not ASCII is '\\' or '"': checking
        // may step over them one by one.
        if constexpr (kBuild) text_ += static_cast<char>(c);
        ++idx_;
      } else {
        size_t len;
        EncodeUtf8(At(len), text_);
        idx_ += len;
      }
    }
    return Fail("Unexpected end of input.");
  }

  // escape -> "\" one of the escape letters; leaves the position on the
  // letter and its character in `out`.
  PR Escape(char& out) {
    Next();
    switch (At()) {
      case '"': out = '"'; break;
      case '\\': out = '\\'; break;
      case 'a': out = '\a'; break;
      case 'b': out = '\b'; break;
      case 'e': out = '\x1b'; break;
      case 'f': out = '\f'; break;
      case 'n': out = '\n'; break;
      case 'r': out = '\r'; break;
      case 't': out = '\t'; break;
      default: return Fail("Unknown escape sequence character");
    }
    return {};
  }

  // raw-string -> "`" {any but "`"} "`"
  PR RawString() {
    debug("ParseRawString");
    if (Peek() != '`') return {};
    ++idx_;
    size_t start = idx_;
    while (!IsEof()) {
      if (Byte() == '`') {
        if constexpr (!kBuild) {
          ++idx_;
          return {Placeholder(), Value()};
        }
        Value v = MakeString(Text(start, idx_));
        ++idx_;
        return {std::move(v), Value()};
      }
      ++idx_;
    }
    return Fail("Unexpected end of input.");
  }

  SymbolTable& syms_;
  std::string_view in_;
  size_t idx_ = 0;     // byte position in `in_`
  std::string* diag_;  // collects the diagnostic output, when the caller asked
  bool trace_;         // writes the trace of rules when Debug is on
  bool done_ = false;  // NextStatement has given the last statement
  int depth_ = 0;
  // Nesting stops where the native stack of the thread parsing comes close to
  // its end.
  uintptr_t stackLimit_ = StackLimitOfThisThread();
  std::vector<Value> items_;  // statements and parameters being collected
  std::string text_;          // scratch for texts being built

  // What the last statement begun is, as far as it was read.
  enum StatementKind : uint8_t { kNoneYet, kCommandStatement, kBlockStatement, kCommentStatement };
  StatementKind stmt_ = kNoneYet;
  ParseStop stop_;  // where the top-level statements ended, when before the end
  // The "{" or "[" at the top level still open, or npos.
  size_t open_ = std::string_view::npos;
  // Positions, kept when the text has a name: that name, the positions of
  // the statements being collected (beside items_), and the position of the
  // byte posByte_, from which the next one is counted on.
  std::shared_ptr<const std::string> unit_;
  std::vector<SourcePos> starts_;            // of statements in blocks
  std::vector<size_t> topStarts_;            // offsets of the top-level statements
  size_t lastTop_ = std::string_view::npos;  // NextStatement's last statement
  size_t posByte_ = 0;
  SourcePos pos_{1, 1};
  std::shared_ptr<SourceMap> top_;  // what TopMap gave last
};

}  // namespace

Value ParseIntegerAt(std::u32string_view in, int64_t& idx) {
  auto i = static_cast<size_t>(idx);
  Value v = IntegerAt(in.data(), in.size(), i);
  idx = static_cast<int64_t>(i);
  return v;
}

ParseResult Parse(SymbolTable& syms, std::string_view input, std::string* diagnostics,
                  std::shared_ptr<const std::string> unit) {
  return Parser<true>(syms, input, diagnostics, true, std::move(unit)).Script();
}

struct ScriptReader::Impl {
  Impl(SymbolTable& syms, std::string_view input, std::string* diagnostics,
       std::shared_ptr<const std::string> unit)
      : checker(syms, input, diagnostics), reader(syms, input, &unused, false, std::move(unit)) {}
  Parser<false> checker;
  // Reads the statements again, without tracing the rules a second time;
  // the text passed the check, so it has no diagnostics to give.
  std::string unused;
  Parser<true> reader;
};

ScriptReader::ScriptReader(SymbolTable& syms, std::string_view input, std::string* diagnostics,
                           std::shared_ptr<const std::string> unit)
    : impl_(std::make_unique<Impl>(syms, input, diagnostics, std::move(unit))) {}
ScriptReader::~ScriptReader() = default;

ParseResult ScriptReader::Check() { return impl_->checker.Check(); }

Value ScriptReader::Next() { return impl_->reader.NextStatement(); }

const SourceMap* ScriptReader::Where() const { return impl_->reader.TopMap(); }

}  // namespace quelm

namespace quelm {

namespace {

// The text from `at` to the end of its line, quoted, clipped to a few dozen
// code points, with quotes, backslashes and control characters escaped.
std::string QuoteRest(std::string_view text, size_t at) {
  constexpr int kMost = 32;
  std::string out = "\"";
  const char* p = text.data() + at;
  const char* end = text.data() + text.size();
  int n = 0;
  while (p < end && *p != '\n' && *p != '\r') {
    if (n++ == kMost) {
      out += "\"...";
      return out;
    }
    char32_t c = DecodeOne(p, end);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      EncodeUtf8(c, out);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string DescribeStop(std::string_view text, const ParseStop& stop, std::string_view noun) {
  if (stop.why == ParseEnd::kWhole || stop.why == ParseEnd::kFailed) return {};
  size_t at = std::min(stop.at, text.size());
  std::string why;
  if (stop.why == ParseEnd::kAbandoned) {
    why = "nothing in the " + std::string(noun) + " is run: ";
    size_t blank = at;
    while (blank > 0 && IsWs(static_cast<unsigned char>(text[blank - 1]))) --blank;
    if (stop.open != std::string_view::npos && stop.open < text.size()) {
      at = stop.open;
      why += text[at] == '{' ? "the \"{\" here is never closed" : "the \"[\" here is never closed";
    } else if (blank == 0) {
      why += "it holds no statement";
    } else if (IsSep(static_cast<unsigned char>(text[blank - 1])) && blank < at) {
      at = blank;
      why += "it ends in spaces or tabs after its last line";
    } else {
      why += "it ends inside a statement";
    }
  } else {
    why = "the rest of the " + std::string(noun) + " is not run: ";
    const char c = text[at];
    if (c == '}')
      why += "no block is open to close";
    else if (c == ']')
      why += "no bracket is open to close";
    else if (stop.why == ParseEnd::kNoStatement)
      why += c == '$' ? "a getter cannot begin a statement" : "a statement cannot begin";
    else if (stop.why == ParseEnd::kNoParameter)
      why += c == '#' ? "a \"#\" after a command does not begin a comment"
                      : "a parameter cannot begin";
    else
      why += "a statement cannot go on";
    why += " at " + QuoteRest(text, at);
  }
  SourcePos pos = PositionIn(text, at);
  return std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " + why;
}

}  // namespace quelm
