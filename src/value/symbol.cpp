// Symbols: interning, finding, and sweeping the names no one holds.
#include "symbol.h"

#include <algorithm>

#include "code.h"
#include "print.h"

namespace quelm {

SymbolTable::SymbolTable() {
  argc = Intern("argc");
  argc->special = Symbol::kArgc;
  argv = Intern("argv");
  argv->special = Symbol::kArgv;
  result = Intern("RESULT");
  result->special = Symbol::kResult;
  zero = Intern("0");
  zero->special = Symbol::kZero;
  help = Intern("HELP");
}

// The global bindings go first, newest first: values made later tend to be
// made from earlier ones and to share their parts (a sorted copy of a list
// shares its elements), so the elements are then freed in the order they were
// made, which is much faster than in an order of the table's choosing.
void SymbolTable::ReleaseGlobals() {
  for (auto it = globals_.rbegin(); it != globals_.rend(); ++it) (*it)->global = Value();
}

SymbolTable::~SymbolTable() {
  ReleaseGlobals();
  for (auto& [name, s] : table_) {
    s->getter = Value();
    s->word = Value();
  }
  // What a host still holds keeps the symbols it points to.
  for (auto& [name, s] : table_) {
    if (s->holds == 0) continue;
    s->orphan = true;
    s->local = nullptr;
    s->found = nullptr;
    (void)s.release();
  }
}

bool SymbolTable::Unused(const Symbol* s) const {
  if (s->special || s->globalBound || s->local || s == help) return false;
  uint32_t own = 0;  // holds of the symbol's own word and getter
  uint32_t wordRefs = 1;
  if (!s->getter.isNil()) {
    if (s->getter.obj()->rc != 1) return false;
    const Getter* g = s->getter.as<Getter>();
    if (g->sym == s) ++own;
    if (g->key.Same(s->word)) ++wordRefs;
  }
  if (!s->word.isNil()) {
    if (s->word.obj()->rc != wordRefs) return false;
    if (s->word.as<Str>()->symbol() == s) ++own;
  }
  return s->holds == own;
}

size_t SymbolTable::Sweep() {
  size_t freed = 0;
  for (auto it = table_.begin(); it != table_.end();) {
    Symbol* s = it->second.get();
    if (!Unused(s)) {
      ++it;
      continue;
    }
    s->getter = Value();
    s->word = Value();
    it = table_.erase(it);
    ++freed;
  }
  nextSweep_ = std::max(kFirstSweep, table_.size() * 2);
  if (freed > table_.size()) {
    try {
      table_.rehash(0);  // give back the buckets of the names gone
    } catch (const std::bad_alloc&) {
    }
  }
  return freed;
}

namespace {
// The position a name stands for: "1" .. "4096" written canonically; else 0.
int32_t PositionOf(std::string_view name) {
  if (name.empty() || name.size() > 4 || name[0] < '1' || name[0] > '9') return 0;
  int32_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= Symbol::kMaxPositional ? n : 0;
}
}  // namespace

Symbol* SymbolTable::Intern(std::string_view name) {
  auto it = table_.find(name);
  if (it != table_.end()) return it->second.get();
  auto sym = std::make_unique<Symbol>();
  sym->name.assign(name);
  sym->special = PositionOf(name);
  Symbol* s = sym.get();
  table_.emplace(std::string_view(s->name), std::move(sym));
  return s;
}

Symbol* SymbolTable::NameOf(const Value& v) {
  if (v.isText()) return Intern(*v.as<Str>());
  if (v.kind() == Kind::Int && v.integer() > 0 && v.integer() <= Symbol::kMaxPositional)
    return Positional(v.integer());
  return Intern(ToString(v));
}

Symbol* SymbolTable::Find(std::string_view name) {
  auto it = table_.find(name);
  if (it != table_.end()) return it->second.get();
  // The positions are few, and the frames bind them by themselves.
  return PositionOf(name) ? Intern(name) : nullptr;
}

Symbol* SymbolTable::FindName(const Value& v) {
  if (v.isText()) return Find(*v.as<Str>());
  if (v.kind() == Kind::Int && v.integer() > 0 && v.integer() <= Symbol::kMaxPositional)
    return Positional(v.integer());
  return Find(ToString(v));
}

Symbol* SymbolTable::Positional(int64_t i) {
  if (positional_.empty()) positional_.resize(65, nullptr);
  if (i < static_cast<int64_t>(positional_.size())) {
    Symbol*& s = positional_[static_cast<size_t>(i)];
    if (!s) s = Intern(Itoa(i));
    return s;
  }
  return Intern(Itoa(i));
}

}  // namespace quelm
