// Printed forms of values, type names and decimal integers.
#include "print.h"

#include <memory>
#include <unordered_set>

#include "../environment.h"
#include "code.h"
#include "list.h"
#include "table.h"
#include "text.h"

namespace quelm {

std::string_view ItoaInto(int64_t n, char* buf) {
  // Two digits at a time, from the end.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* end = buf + 24;
  char* p = end;
  // Work on the magnitude as unsigned so the most negative value prints in full.
  uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  while (m >= 100) {
    const size_t pair = static_cast<size_t>(m % 100) * 2;
    m /= 100;
    p -= 2;
    p[0] = kPairs[pair];
    p[1] = kPairs[pair + 1];
  }
  if (m >= 10) {
    p -= 2;
    p[0] = kPairs[m * 2];
    p[1] = kPairs[m * 2 + 1];
  } else {
    *--p = static_cast<char>('0' + m);
  }
  if (n < 0) *--p = '-';
  return std::string_view(p, static_cast<size_t>(end - p));
}

std::string Itoa(int64_t n) {
  char buf[24];
  return std::string(ItoaInto(n, buf));
}

std::string_view TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return "Bool";
    case Kind::Int: return "Int";
    case Kind::String: return "String";
    case Kind::Word: return "Word";
    case Kind::Type: return "Type";
    case Kind::List: return "List";
    case Kind::Map: return "Map";
    case Kind::Block: return "Block";
    case Kind::Command: return "Command";
    case Kind::Evaluation: return "Evaluation";
    case Kind::Getter: return "Getter";
    case Kind::Defined: return "Defined";
    case Kind::Proc: return "Proc";
    case Kind::Error: return "Error";
    case Kind::Rescue: return "Block";
    default: return "Unknown";
  }
}

Value TypeOf(const Value& v) { return MakeType(TypeName(v)); }

// ---- Printed forms -----------------------------------------------------------

namespace {
// The form of a value that holds no other, appended; false for a container.
bool AppendPlain(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
    case Kind::Unbound: out += "nil"; return true;
    case Kind::Bool: out += v.boolean() ? "true" : "false"; return true;
    case Kind::Int: {
      char digits[24];
      out += ItoaInto(v.integer(), digits);
      return true;
    }
    case Kind::String:
    case Kind::Word:
    case Kind::Type:
    case Kind::Comment: out += v.as<Str>()->view(); return true;
    case Kind::Proc: out += "proc"; return true;
    case Kind::Error: out += v.as<Error>()->message; return true;
    default: return false;
  }
}

// Prints with a stack of its own instead of the native one, so that a value
// nested however deep prints in full on however small a thread. Each
// container on the stack is "open": meeting it again inside itself prints
// "[...]" there, since every cycle returns to an open container.
class Printer {
 public:
  Printer(std::string& out, Env* env)
      : out_(out), env_(env), nextPoll_(env ? out.size() + kPollEvery : SIZE_MAX) {}
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  ~Printer() {
    if (stack_ != inline_) delete[] stack_;
  }

  // False when `env` said to stop before the form was complete.
  bool Print(const Value& root) {
    Begin(root);
    while (depth_) {
      if (out_.size() >= nextPoll_) [[unlikely]] {
        if (!env_->KeepGoing()) return false;
        // The text made so far counts against a memory bound while it is
        // made: past the bound this throws std::bad_alloc, as any
        // allocation would.
        CheckMemory(out_.size());
        nextPoll_ = out_.size() + kPollEvery;
      }
      Open& top = stack_[depth_ - 1];
      if (const Value* part = Next(top))
        Begin(*part);
      else
        Close();
    }
    return true;
  }

 private:
  // A container being printed, and how far its parts have got.
  struct Open {
    const Value* v;
    size_t i;
    int stage;
  };
  static constexpr size_t kInline = 32;
  // How much is printed between two questions to the environment.
  static constexpr size_t kPollEvery = size_t{1} << 16;

  static void Elements(std::string& out, const Value* items, size_t n, size_t& i,
                       const Value*& part) {
    if (i < n) {
      out += ' ';
      part = &items[i++];
    }
  }

  // Appends the form of a value that holds no other, or opens a container
  // with the text that begins its form.
  void Begin(const Value& value) {
    const Value* v = &value;
    while (v->kind() == Kind::Rescue) v = &v->as<Rescue>()->block;
    if (AppendPlain(out_, *v)) return;
    if (IsOpen(v->obj())) {
      out_ += "[...]";
      return;
    }
    switch (v->kind()) {
      case Kind::List: out_ += "[list"; break;
      case Kind::Map:
      case Kind::Overload: out_ += "[map "; break;
      case Kind::Block: out_ += "{[list"; break;
      case Kind::Defined:
        out_ += "to ";
        out_ += v->as<Defined>()->name;
        out_ += " ([list";
        break;
      default: break;  // Command, Evaluation and Getter begin with a part
    }
    Push(v);
  }

  // Appends the text before the container's next part and gives that part;
  // null, with the text that ends the form appended, after the last one.
  const Value* Next(Open& f) {
    const Value* part = nullptr;
    const Value& v = *f.v;
    switch (v.kind()) {
      case Kind::List: {
        const List* l = v.as<List>();
        if (f.i < l->size()) {
          out_ += ' ';
          return &l->at(f.i++);
        }
        out_ += ']';
        return nullptr;
      }
      case Kind::Map:
      case Kind::Overload: {
        const Table& t = v.kind() == Kind::Map ? v.as<Map>()->table : v.as<Overload>()->table;
        if (f.i < t.size()) {
          const TableEntry& e = t.begin()[f.i++];
          out_ += ' ';
          out_ += e.first.view();
          out_ += ' ';
          return &e.second;
        }
        out_ += ']';
        return nullptr;
      }
      case Kind::Block: {
        const std::vector<Value>& stmts = v.as<Block>()->stmts;
        Elements(out_, stmts.data(), stmts.size(), f.i, part);
        if (!part) out_ += "]}";
        return part;
      }
      case Kind::Command:
      case Kind::Evaluation: {
        const Command* c = v.as<Command>();
        if (f.stage == 0) {
          f.stage = 1;
          return &c->order;
        }
        if (f.stage == 1) {
          f.stage = 2;
          out_ += " [list";
        }
        Elements(out_, c->params().data(), c->params().size(), f.i, part);
        if (!part) out_ += ']';
        return part;
      }
      case Kind::Getter:
        if (f.stage++ == 0) return &v.as<Getter>()->key;
        return nullptr;
      case Kind::Defined: {
        const Defined* d = v.as<Defined>();
        if (f.stage == 0) {
          Elements(out_, d->params.data(), d->params.size(), f.i, part);
          if (part) return part;
          out_ += "]) {[list";
          f.stage = 1;
          f.i = 0;
        }
        const std::vector<Value>& stmts = d->body.as<Block>()->stmts;
        Elements(out_, stmts.data(), stmts.size(), f.i, part);
        if (!part) out_ += "]}";
        return part;
      }
      default: return nullptr;
    }
  }

  bool IsOpen(const Obj* o) const {
    const size_t shallow = depth_ < kInline ? depth_ : kInline;
    for (size_t k = 0; k < shallow; ++k)
      if (stack_[k].v->obj() == o) return true;
    return depth_ > kInline && deep_->count(o) != 0;
  }

  void Push(const Value* v) {
    if (depth_ == cap_) Grow();
    if (depth_ >= kInline) {
      if (!deep_) deep_ = std::make_unique<std::unordered_set<const Obj*>>();
      deep_->insert(v->obj());
    }
    stack_[depth_++] = Open{v, 0, 0};
  }

  void Close() {
    --depth_;
    if (depth_ >= kInline) deep_->erase(stack_[depth_].v->obj());
  }

  void Grow() {
    const size_t cap = cap_ * 2;
    Open* bigger = new Open[cap];
    std::copy(stack_, stack_ + depth_, bigger);
    if (stack_ != inline_) delete[] stack_;
    stack_ = bigger;
    cap_ = cap;
  }

  std::string& out_;
  Env* env_;
  size_t nextPoll_;
  Open inline_[kInline];
  Open* stack_ = inline_;
  size_t depth_ = 0;
  size_t cap_ = kInline;
  // The open containers past the first kInline, for a quick look-up.
  std::unique_ptr<std::unordered_set<const Obj*>> deep_;
};

}  // namespace

void AppendString(std::string& out, const Value& v) {
  if (AppendPlain(out, v)) return;
  Printer p(out, nullptr);
  (void)p.Print(v);
}

bool AppendString(std::string& out, const Value& v, Env* env) {
  if (AppendPlain(out, v)) return true;
  Printer p(out, env);
  return p.Print(v);
}

std::string ToString(const Value& v) {
  if (v.isText()) return std::string(v.as<Str>()->view());
  std::string s;
  AppendString(s, v);
  return s;
}

}  // namespace quelm
