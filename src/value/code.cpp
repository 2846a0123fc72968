// Code: making commands, getters and procedures, and error records.
#include "code.h"

#include <algorithm>

#include "symbol.h"
#include "text.h"

namespace quelm {

// Builds the heap objects for commands, getters, procedures and errors, and tears down the first
// three. A constructor that keeps a Symbol raises its holds, and the matching destructor gives
// that back through Unhold. Command parameters lie past the end of the object, so Make sizes the
// allocation by hand and Free must arrive at the same size.
Command::Command(Kind k, Value o, Symbol* s, uint16_t count)
    : Obj(k),
      plainParams(true),
      literalParams(true),
      notInPlace(false),
      ranInPlace(false),
      shape(0),
      count_(count),
      orderSym(s),
      order(std::move(o)) {
  static_assert(sizeof(Command) == 40, "the count and flags belong in the header's padding");
  if (s) ++s->holds;
}

Value Command::Make(Kind k, Value order, std::span<Value> params, Symbol* s) {
  const size_t n = params.size();
  // A count equal to kLong is long too, since that value is the marker: 65534 parameters take
  // 65534 slots, 65535 take 65536.
  const bool isLong = n >= kLong;
  void* mem = AllocSmall(sizeof(Command) + (n + (isLong ? 1 : 0)) * sizeof(Value));
  auto* c = ::new (mem) Command(k, std::move(order), s, isLong ? kLong : static_cast<uint16_t>(n));
  auto* slot = reinterpret_cast<Value*>(c + 1);
  if (isLong) new (slot++) Value(Value::Integer(static_cast<int64_t>(n)));
  for (Value& v : params) {
    bool literal = v.isLiteral();
    bool plain = literal || (v.kind() == Kind::Getter && v.as<Getter>()->sym);
    if (!plain) c->plainParams = false;
    if (!literal) c->literalParams = false;
    // Moving empties the caller's span: its elements are Nil afterwards.
    new (slot++) Value(std::move(v));
  }
  return Value(c);
}

Defined::Defined(std::string n, std::vector<Value> p, std::vector<Symbol*> ps, Value b)
    : Obj(Kind::Defined),
      name(std::move(n)),
      nameValue(MakeString(name)),
      params(std::move(p)),
      paramSyms(std::move(ps)),
      body(std::move(b)) {
  if (paramSyms.size() != params.size()) {
    // Nothing is held yet, so with the list empty the destructor has nothing to let go of.
    paramSyms.clear();
    named = false;
    ordinaryNames = false;
    distinctNames = false;
    shape = 2;
    return;
  }
  for (const Symbol* s : paramSyms)
    if (s->special) ordinaryNames = false;
  std::vector<Symbol*> sorted = paramSyms;
  // Sorting brings equal pointers together; it works on a copy because paramSyms must stay in
  // parameter order.
  std::sort(sorted.begin(), sorted.end());
  distinctNames = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  // Last: a constructor that throws has no destructor to let go of them.
  for (Symbol* s : paramSyms) ++s->holds;
}

Defined::~Defined() {
  FreeBodyPlan(plan);
  for (Symbol* s : paramSyms) Unhold(s);
}

Getter::Getter(Value k, Symbol* s) : Obj(Kind::Getter), key(std::move(k)), sym(s) {
  if (s) ++s->holds;
}

Getter::~Getter() {
  if (sym) Unhold(sym);
}

Command::~Command() {
  FreeCommandCache(cache);
  if (orderSym) Unhold(orderSym);
  auto* first = reinterpret_cast<Value*>(this + 1);
  // Taken before the loop, which starts at the count slot of a long command and destroys the
  // number params() reads.
  const std::span<const Value> ps = params();
  for (Value* p = first; p != ps.data() + ps.size(); ++p) p->~Value();
}

void Command::Free(Command* c) noexcept {
  // Worked out before the destructor runs, while the count can still be read.
  const size_t slots = c->count_ == kLong ? 1 + c->params().size() : c->count_;
  const size_t n = sizeof(Command) + slots * sizeof(Value);
  c->~Command();
  FreeSmall(c, n);
}

// ---- Errors ------------------------------------------------------------------

Value NewError(std::string message, int64_t index, std::vector<Value> children) {
  return Value(new Error(std::move(message), index, std::move(children)));
}

Value ErrorFromString(std::string message) { return NewError(std::move(message), -1, {}); }

Value ErrorFromError(const std::string* systemError, std::vector<Value> children) {
  if (!systemError) return Value();
  return NewError(*systemError, -1, std::move(children));
}

}  // namespace quelm
