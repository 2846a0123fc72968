// Code: parsed blocks, commands and getters, procedures, and the records of failures and rescuers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "handle.h"

namespace quelm {

class Env;
struct Symbol;
struct Result;

struct SourceMap;  // see source.h
// The code the compiled evaluator makes of a block the first time it runs
// it (see compile.h); freed with the block.
struct BlockCode;
void FreeBlockCode(BlockCode* code) noexcept;

struct Block final : Obj {
  static bool Matches(Kind k) { return k == Kind::Block; }
  explicit Block(std::vector<Value> s) : Obj(Kind::Block), stmts(std::move(s)) {}
  ~Block() { FreeBlockCode(code); }
  std::vector<Value> stmts;
  // Made on the first run, by the evaluator that compiles blocks.
  mutable BlockCode* code = nullptr;
  // Where each statement stands in the text, for reporting failures; none
  // when the block was not parsed from a named text.
  std::shared_ptr<const SourceMap> where;
};

// A parsed command; with the kind Evaluation, a bracketed one. Scripts hold
// many, so the parameters follow the object in the same allocation and their
// count fits in the header's padding.
// What the evaluator keeps about a command it runs in place (see eval.cpp).
struct CommandCache;
void FreeCommandCache(CommandCache* cache);
// What the evaluator keeps about a procedure's body it runs (see eval.cpp).
struct BodyPlan;
void FreeBodyPlan(BodyPlan* plan);

struct Command final : Obj {
  static bool Matches(Kind k) { return k == Kind::Command || k == Kind::Evaluation; }
  // A command of kind `k` (Command or Evaluation).
  static Value Make(Kind k, Value order, std::span<Value> params, Symbol* s);
  ~Command();
  // The parameters share the allocation, so only `Free` knows its size.
  static void operator delete(void*) = delete;
  // Destroys and frees a command whose count reached zero.
  static void Free(Command* c) noexcept;

  std::span<const Value> params() const {
    const Value* p = reinterpret_cast<const Value*>(this + 1);
    if (count_ != kLong) return {p, count_};
    return {p + 1, static_cast<size_t>(p->integer())};
  }

  // No parameter runs code when evaluated (literals, blocks, getters of a
  // literal name), so nothing can rebind the command's name meanwhile.
  bool plainParams : 1;
  // Every parameter evaluates to itself, so the parameters are the arguments.
  bool literalParams : 1;
  // Set by the evaluator once it found that this command's brackets cannot
  // be run in place: it then stops trying. Only speed depends on it.
  mutable bool notInPlace : 1;
  // Set once the evaluator has run this command in place without a cache.
  mutable bool ranInPlace : 1;
  // The evaluator's note of the command's shape as a statement, found the
  // first time it runs one (0: not looked at yet). Only speed depends on it.
  mutable uint8_t shape : 2;

 private:
  // A count that does not fit: the first slot then holds it as an Int.
  static constexpr uint16_t kLong = UINT16_MAX;
  Command(Kind k, Value o, Symbol* s, uint16_t count);
  uint16_t count_;

 public:
  Symbol* orderSym;  // the name, when the order is a literal (held)
  Value order;
  // The evaluator's, made when it first runs the command in place.
  mutable CommandCache* cache = nullptr;
};

struct Getter final : Obj {
  static bool Matches(Kind k) { return k == Kind::Getter; }
  Getter(Value k, Symbol* s);
  ~Getter();
  Value key;
  Symbol* sym;  // the name, when the key is a literal (held)
};

// A procedure defined by a script.
struct Defined final : Obj {
  static bool Matches(Kind k) { return k == Kind::Defined; }
  // `ps` names each of `p`, or is empty to leave the names for later.
  Defined(std::string n, std::vector<Value> p, std::vector<Symbol*> ps, Value b);
  ~Defined();
  std::string name;
  Value nameValue;  // `name` as a String, bound to "0" on each call
  std::vector<Value> params;
  // The parameters' names, one per parameter, each held; empty while not
  // `named`.
  mutable std::vector<Symbol*> paramSyms;
  Value body;  // a Block
  // Whether paramSyms holds the names. A parameter's name is its printed
  // form, which for a value that shares its parts can be far longer than
  // the value (it may double with each level of sharing): when no
  // parameter's form can change, `to` leaves the names to the first call
  // (Env::NameParameters). Until then the procedure takes the general way
  // of calling: ordinaryNames and distinctNames are false, shape is 2.
  mutable bool named = true;
  // No parameter is named like the names that frames bind by themselves
  // ("1", "argc", "RESULT", ...).
  bool ordinaryNames = true;
  // No parameter is named twice.
  bool distinctNames = true;
  // The evaluator's, found once: whether a call can be run without frames
  // of its own (see eval.cpp), and for each parameter of the body's one
  // command, which of the procedure's it reads (-1: none). Only speed
  // depends on it.
  static constexpr size_t kReads = 3;
  mutable uint8_t shape = 0;  // 0: not looked at yet
  mutable uint8_t needs = 0;  // arguments a call needs (params.size())
  mutable int8_t reads[kReads];
  mutable const Command* sole = nullptr;  // the body's command, when it can
  // The evaluator's plan of the body, made on the first call; null when
  // none of its statements gains from one.
  mutable bool planned = false;
  mutable BodyPlan* plan = nullptr;
};

using NativeFn = Result (*)(Env&, ArgSpan);
// A builtin's fast entry: the same command for the arguments it takes in a
// few steps. It stores the result in `out` and returns true, or returns
// false ("not handled"), having changed nothing, and leaves the call to the
// full entry. The evaluator calls it without pushing the command's frame, so
// the top frame is then the caller's, and what a fast entry may do is what
// cannot tell the two apart:
//  - never fail, stop, print, run code or read a frame's fixed slots ("0",
//    "1".."n", argc, argv, RESULT): a name whose Symbol::special is set is
//    declined;
//  - read any binding, and write the innermost binding of an ordinary name
//    (the command's frame binds none: set, inc, dec), both through the
//    binding Env::Find gives (a call run in place points a parameter's name
//    at its argument there, and nowhere else);
//  - bind an ordinary name in the frame the full entry calls level 1, the
//    caller's, which is the top frame here (let; registered as binding, so
//    that it is called only where that frame is the top one);
//  - make new values, but intern no name: a name not interned yet (no
//    symbol cached in its text) is declined, the full entry interns it.
using FastFn = bool (*)(Env& env, ArgSpan args, Value& out);
// A builtin's update entry, for one whose result is its first argument
// changed (ladd, sadd): given that argument as `self`, which the caller is
// about to replace with the result, and the rest of the arguments, it makes
// the result in `self` itself where `self` holds the only reference to its
// value, so that no one can tell; otherwise, or for arguments its fast entry
// would not take, it returns false and changes nothing. Like a fast entry, it
// never fails and reads no frame.
using UpdateFn = bool (*)(ArgSpan rest, Value& self);

// A native procedure that carries state of its own: a command that a host
// embedding the interpreter registers, with whatever context it needs.
struct HostProc {
  virtual ~HostProc() = default;
  virtual Result Call(Env& env, ArgSpan args) = 0;
};

// The builtins whose sites the compiled evaluator runs itself when their
// blocks are written in place; marked when the builtin is registered.
enum class Control : uint8_t { kNone, kIf, kWhile, kSwitch, kLeach, kMeach, kReturn, kBreak };

// The builtins that bind the name $1 to the value $2, marked when registered:
// set writes the name's innermost binding, let binds it in the caller's frame.
enum class Assign : uint8_t { kNone, kSet, kLet };

// What a builtin has beside its full entry, given when it is registered
// (see Proc).
struct ProcEntries {
  FastFn fast = nullptr;
  Control control = Control::kNone;
  bool binds = false;  // the fast entry binds in the caller's frame
  UpdateFn update = nullptr;
  Assign assign = Assign::kNone;
};

// A builtin (native) procedure: a plain function, or a host's procedure.
struct Proc final : Obj {
  static bool Matches(Kind k) { return k == Kind::Proc; }
  explicit Proc(NativeFn f) : Obj(Kind::Proc), fn(f) {}
  explicit Proc(std::unique_ptr<HostProc> h) : Obj(Kind::Proc), fn(nullptr), host(std::move(h)) {}
  NativeFn fn;
  std::unique_ptr<HostProc> host;  // called when fn is null
  // Nonzero for the builtins the evaluator can run in place (see eval.cpp).
  uint8_t inlineOp = 0;
  // The fast entry, given when the builtin is registered, or null.
  FastFn fast = nullptr;
  // The fast entry binds a name in the caller's frame (let): it needs that
  // frame on top, so it is not called where frames below the command's are
  // left out too.
  bool fastBinds = false;
  // Which control builtin this is, if any.
  Control control = Control::kNone;
  // The update entry, given when the builtin is registered, or null.
  UpdateFn update = nullptr;
  // Which binding builtin this is, if any.
  Assign assign = Assign::kNone;
};

// The record of a failure; also the effect of the failing step.
struct Error final : Obj {
  static bool Matches(Kind k) { return k == Kind::Error; }
  Error(std::string m, int64_t i, std::vector<Value> c)
      : Obj(Kind::Error), message(std::move(m)), index(i), children(std::move(c)) {}
  std::string message;
  int64_t index;
  std::vector<Value> children;
};

// A block installed as a frame's rescuer.
struct Rescue final : Obj {
  static bool Matches(Kind k) { return k == Kind::Rescue; }
  explicit Rescue(Value b) : Obj(Kind::Rescue), block(std::move(b)) {}
  Value block;
};

Value NewError(std::string message, int64_t index, std::vector<Value> children);
// An error with index -1 and no children; the message is taken as it is.
Value ErrorFromString(std::string message);
// An error made from a host failure's text; none when there is no failure.
Value ErrorFromError(const std::string* systemError, std::vector<Value> children = {});

}  // namespace quelm
