// Symbols: names interned once, each carrying its binding in the global frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "handle.h"
#include "text.h"

namespace quelm {

struct LocalBinding;

// An interned name and its binding in the global frame.
struct Symbol {
  // Names that frames keep in fixed slots instead of their table.
  static constexpr int32_t kArgc = -1, kArgv = -2, kResult = -3, kZero = -4;
  static constexpr int32_t kMaxPositional = 4096;

  std::string name;
  int32_t special = 0;  // > 0: positional name "1".."4096"; < 0: kArgc, ...
  // The objects that keep a pointer to this symbol: texts that remember it,
  // commands, getters and procedures. Code that holds a bare pointer to a
  // symbol does so only while a sweep cannot run.
  uint32_t holds = 0;
  bool globalBound = false;
  // Its table is gone: freed when the last holder lets go.
  bool orphan = false;
  // The innermost binding of this name in a frame above the global one.
  LocalBinding* local = nullptr;
  Value global;  // the global binding, when globalBound
  // The innermost binding's value: local's, else global (when bound); null
  // when unbound, and always for the special names.
  Value* found = nullptr;
  // Words and getters never change, so the parser shares one of each per name.
  Value word;
  Value getter;
};

// A holder letting go of a symbol.
inline void Unhold(Symbol* s) noexcept {
  if (--s->holds == 0 && s->orphan) delete s;
}

// All names of one interpreter, interned once each.
class SymbolTable {
 public:
  SymbolTable();
  // Symbols still held (by values a host keeps) outlive the table.
  ~SymbolTable();
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;
  Symbol* Intern(std::string_view name);
  // The name of a text value, cached in the value.
  Symbol* Intern(const Str& s) {
    if (Symbol* sym = s.symbol()) return sym;
    Symbol* sym = Intern(s.view());
    s.CacheSymbol(sym);
    return sym;
  }
  // The name of any value: its printed form.
  Symbol* NameOf(const Value& v);
  Symbol* Positional(int64_t i);
  // The same for lookups that only read: the symbol when the name is
  // interned, else null (a name never interned is bound nowhere). Positional
  // names ("1".."4096") and the special ones always resolve.
  Symbol* Find(std::string_view name);
  Symbol* Find(const Str& s) {
    if (Symbol* sym = s.symbol()) return sym;
    Symbol* sym = Find(s.view());
    if (sym) s.CacheSymbol(sym);
    return sym;
  }
  Symbol* FindName(const Value& v);
  // Symbols bound in the global frame, in the order they were first bound.
  std::vector<Symbol*>& globals() { return globals_; }
  size_t size() const { return table_.size(); }
  // Whether enough names were interned since the last sweep for one to pay.
  bool SweepDue() const { return table_.size() >= nextSweep_; }
  // Frees the symbols that no frame binds and nothing holds; returns how
  // many. No C++ code may hold a bare pointer to such a symbol meanwhile.
  size_t Sweep();
  // Drops the global bindings, newest first.
  void ReleaseGlobals();

  // Names the interpreter itself uses.
  Symbol* argc = nullptr;
  Symbol* argv = nullptr;
  Symbol* result = nullptr;
  Symbol* zero = nullptr;
  Symbol* help = nullptr;

 private:
  // Whether nothing but the symbol itself keeps it: no frame binds it, and
  // its own word and getter are held by nothing else.
  bool Unused(const Symbol* s) const;
  static constexpr size_t kFirstSweep = 4096;

  std::unordered_map<std::string_view, std::unique_ptr<Symbol>, TextHash, TextEq> table_;
  std::vector<Symbol*> positional_;
  std::vector<Symbol*> globals_;
  size_t nextSweep_ = kFirstSweep;
};

}  // namespace quelm
