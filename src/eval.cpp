// Evaluation: how each kind of value runs.
#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "builtin/builtins.h"
#include "environment.h"
#include "value.h"

namespace quelm {

namespace {

constexpr std::string_view kOverflow =
    "PROGRAM HAS DISAPPEARED INTO THE BLACK LAGOON - too much recursion or function calls";

// Evaluated parameters of a command live here: inline for the common short
// parameter lists, so a call allocates nothing for them.
class ArgBuffer {
 public:
  explicit ArgBuffer(size_t n) {
    data_ = n > kInline ? static_cast<Value*>(::operator new(n * sizeof(Value)))
                        : reinterpret_cast<Value*>(inline_);
  }
  ~ArgBuffer() {
    for (size_t i = 0; i < size_; ++i) data_[i].~Value();
    if (data_ != reinterpret_cast<Value*>(inline_)) ::operator delete(data_);
  }
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;
  // Appends; the buffer was made for at least this many values.
  void Add(const Value& v) { new (&data_[size_++]) Value(v); }
  void Add(Value&& v) { new (&data_[size_++]) Value(std::move(v)); }
  ArgSpan span() const { return ArgSpan(data_, size_); }

 private:
  static constexpr size_t kInline = 6;
  alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
  Value* data_;
  size_t size_ = 0;
};

Result Overflowed() { return {Value(), Effect::Fail(ErrorFromString(std::string(kOverflow)))}; }

// A native procedure: a builtin function, or a procedure registered by a host.
Result CallProc(Env& env, const Proc* p, ArgSpan args) {
  return p->fn ? p->fn(env, args) : p->host->Call(env, args);
}

inline Result EvalCommand(Env& env, const Command* c, ArgSpan args);

// Where a block's statement `i` ended the block with `r`: a failure leaving
// it is traced (see source.h). Only on the way out of a block.
[[gnu::always_inline]] inline void TraceLeaving(Env& env, const Result& r, const Block* b,
                                                size_t i) {
  if (r.effect.flow == FailFlow) [[unlikely]]
    TraceStatement(env, r.effect.value, b->where.get(), i);
}

// One statement of a block.
inline Result EvalStatement(Env& env, const Value& s, ArgSpan args) {
  if (s.kind() == Kind::Command) return EvalCommand(env, s.as<Command>(), args);
  return Eval(env, s, args);
}

// What ends a block early: a break ends this block only (its value becomes
// the block's plain result); a failure is offered to the rescuer of the top
// frame; a return travels on to the procedure call.
[[gnu::always_inline]] inline Result EndBlock(Env& env, Result r) {
  if (r.effect.flow == BreakFlow) return {std::move(r.effect.value), {}};
  if (r.effect.flow == FailFlow) return env.Rescue(std::move(r.value), std::move(r.effect));
  return r;
}

// Command: look the order's name up, push a frame, evaluate the parameters
// (blocks and the other lazy kinds stay as they are), call.
[[gnu::always_inline]] inline Result EvalCommandWith(Env& env, const Command* c, Value callee,
                                                     ArgSpan args);
[[gnu::always_inline]] inline Result CallDefined(Env& env, const Defined* d, ArgSpan args);
Result RunBody(Env& env, const Defined* d, ArgSpan args, size_t from = 0);
Result EvalEvaluation(Env& env, const Command* c, ArgSpan args);
Result EvalDynamicCommand(Env& env, const Command* c, ArgSpan args);

// Pops the frame of a command when the command's evaluation ends.
struct PopOnExit {
  Env& env;
  ~PopOnExit() { env.Pop(); }
};

[[gnu::noinline]] Result Stopped(Env& env) {
  return {Value(), Effect::Fail(ErrorFromString(std::string(env.StopMessage())))};
}

[[gnu::noinline]] Result NilOrder(std::string_view name) {
  return {Value(),
          Effect::Fail(ErrorFromString("Cannot evaluate nil order: " + std::string(name)))};
}

// The frame pushed for a command overflowed: record it where the command
// runs, drop the frame, and offer the failure to the rescuer.
[[gnu::noinline]] Result CommandOverflow(Env& env) {
  Effect e = env.Fail(env.OverflowError());
  env.Pop();
  return env.Rescue(Value(), std::move(e));
}

// The same for the frame of a bracketed evaluation: its caller takes the
// failure as a parameter's.
[[gnu::noinline]] Result EvaluationOverflow(Env& env) {
  Effect e = env.Fail(env.OverflowError());
  env.Pop();
  return {Value(), std::move(e)};
}

// Parameters that run no code: literals and blocks as they are, getters of a
// literal name looked up.
inline void AddPlainParams(Env& env, const Command* c, ArgBuffer& out) {
  for (const Value& p : c->params()) {
    if (p.kind() == Kind::Getter) {
      const Value* v = env.Find(p.as<Getter>()->sym);
      out.Add(v ? *v : Value());
    } else {
      out.Add(p);
    }
  }
}

// Builtins run in place. These commands, given arguments of the usual kinds,
// cannot fail and look at no frame except through variable lookup, where the
// command's own frame, empty, makes no difference. When their parameters run
// no code the frame is not even pushed, and no argument list is made. With
// other kinds or too few arguments they are called as usual; nothing here
// changes any state before it is sure to finish.
enum InlineOp : uint8_t {
  kNoInline,
  kIadd,
  kIsub,
  kImul,
  kIlt,
  kIle,
  kIgt,
  kIge,
  kIeq,
  kInc,
  kDec,
  kSet,
  kLet,
  kLget,
  kLlen,
  kSlen,
  kSget,
  kLset,
  kMget,
  kMset,
  kSadd,
  kLadd,
  kStr,
};

// Inline commands that change nothing but the step count.
inline bool IsPure(uint8_t op) {
  return op != kInc && op != kDec && op != kSet && op != kLet && op != kLset && op != kMset;
}

// Env::Find, written out where commands run in place.
[[gnu::always_inline]] inline const Value* FindHere(Env& env, Symbol* s) {
  if (Value* v = s->found) [[likely]]
    return v;
  return s->special ? env.Find(s) : nullptr;
}

// The value of a parameter that runs no code; null for an unbound name.
[[gnu::always_inline]] inline const Value* PlainParam(Env& env, const Value& p) {
  if (p.kind() == Kind::Getter) return FindHere(env, p.as<Getter>()->sym);
  return &p;
}

// `return` of at most one parameter that runs no code, without its frame
// (which would be pushed, bound nothing and popped): the effect is recorded
// where the command runs, as `return` records it one frame down from its own.
[[gnu::noinline]] Result ReturnInPlace(Env& env, const Command* c) {
  Value v;
  if (!c->params().empty()) {
    const Value* given = PlainParam(env, c->params()[0]);
    if (given) v = *given;
  }
  Effect e = Effect::Return(v);
  env.SetEffectAt(e, 0);
  return {std::move(v), std::move(e)};
}

// The arguments of an inline command: its parameters, when they run no code.
struct PlainArgs {
  Env& env;
  const Command* c;
  size_t size() const { return c->params().size(); }
  [[gnu::always_inline]] const Value* at(size_t i) const { return PlainParam(env, c->params()[i]); }
};

// The arguments of an inline command: the values its parameters gave.
struct EvaluatedArgs {
  ArgSpan a;
  size_t size() const { return a.size(); }
  [[gnu::always_inline]] const Value* at(size_t i) const { return &a[i]; }
};

// The name given as the first argument, when it is a word.
template <class A>
[[gnu::always_inline]] inline Symbol* WordArg(Env& env, const A& args) {
  // Arguments made from a cache know the name of a literal word already.
  if constexpr (requires { args.word; }) {
    if (args.word) return args.word;
  }
  if (args.size() == 0) return nullptr;
  const Value* w = args.at(0);
  if (!w || w->kind() != Kind::Word) return nullptr;
  return env.syms.Intern(*w->as<Str>());
}

// Stores into a value that holds nothing to release (none, or an Int).
template <class V>
[[gnu::always_inline]] inline void Put(Value& slot, V&& v) {
  new (&slot) Value(std::forward<V>(v));
}

// Counts the step of a command about to run in place, when kTick says so;
// false (nothing counted) when the run must stop: the usual way counts it.
template <bool kTick>
[[gnu::always_inline]] inline bool Commit(Env& env) {
  return !kTick || env.TickCheap();
}

// An integer command of two Int arguments, `f` giving its value.
template <bool kTick, class A, class F>
[[gnu::always_inline]] inline bool IntOp(Env& env, const A& args, Value& out, F f) {
  if (args.size() < 2) return false;
  const Value* x = args.at(0);
  const Value* y = args.at(1);
  if (!x || !y || x->kind() != Kind::Int || y->kind() != Kind::Int) return false;
  if (!Commit<kTick>(env)) return false;
  Put(out, f(x->integer(), y->integer()));
  return true;
}

// Runs an inline command, leaving its value in `out` (which holds nothing on
// entry); false when it must be called as usual, with nothing changed.
// `level` is the caller's frame as seen from where this runs: 1 when the
// command's frame is pushed, 0 when it is not. With kTick, the command's step
// is counted here, once it is sure to run in place.
template <bool kTick, class A>
[[gnu::always_inline]] inline bool RunInline(Env& env, uint8_t op, const A& args, int64_t level,
                                             Value& out) {
  switch (op) {
    case kIadd:
      return IntOp<kTick>(env, args, out,
                          [](int64_t a, int64_t b) { return Value::Integer(AddWrapping(a, b)); });
    case kIsub:
      return IntOp<kTick>(env, args, out,
                          [](int64_t a, int64_t b) { return Value::Integer(SubWrapping(a, b)); });
    case kImul:
      return IntOp<kTick>(env, args, out,
                          [](int64_t a, int64_t b) { return Value::Integer(MulWrapping(a, b)); });
    case kIlt:
      return IntOp<kTick>(env, args, out,
                          [](int64_t a, int64_t b) { return Value::Boolean(a < b); });
    case kIle:
      return IntOp<kTick>(env, args, out,
                          [](int64_t a, int64_t b) { return Value::Boolean(a <= b); });
    case kIgt:
      return IntOp<kTick>(env, args, out,
                          [](int64_t a, int64_t b) { return Value::Boolean(a > b); });
    case kIge:
      return IntOp<kTick>(env, args, out,
                          [](int64_t a, int64_t b) { return Value::Boolean(a >= b); });
    case kIeq:
      return IntOp<kTick>(env, args, out,
                          [](int64_t a, int64_t b) { return Value::Boolean(a == b); });
    case kInc:
    case kDec: {
      Symbol* s = WordArg(env, args);
      if (!s || s->special) return false;
      const Value* v = FindHere(env, s);
      if (!v || v->kind() != Kind::Int) return false;
      if (!Commit<kTick>(env)) return false;
      const int64_t next = AddWrapping(v->integer(), op == kInc ? 1 : -1);
      Put(*const_cast<Value*>(v), Value::Integer(next));  // an Int: nothing to release
      Put(out, Value::Integer(next));
      return true;
    }
    case kSet: {
      // An ordinary name that is bound: set stores into its innermost binding.
      if (args.size() < 2) return false;
      Symbol* s = WordArg(env, args);
      if (!s || s->special) return false;
      const Value* slot = FindHere(env, s);
      if (!slot) return false;
      if (!Commit<kTick>(env)) return false;
      const Value* v = args.at(1);
      Put(out, v ? *v : Value());
      *const_cast<Value*>(slot) = out;
      return true;
    }
    case kLet: {
      if (args.size() < 2) return false;
      Symbol* s = WordArg(env, args);
      if (!s) return false;
      if (!Commit<kTick>(env)) return false;
      const Value* v = args.at(1);
      Put(out, v ? *v : Value());
      (void)env.Bind(s, out, level);
      return true;
    }
    case kLget: {
      if (args.size() < 2) return false;
      const Value* l = args.at(0);
      const Value* i = args.at(1);
      if (!l || !i || l->kind() != Kind::List || i->kind() != Kind::Int) return false;
      const List* list = l->as<List>();
      const int64_t at = i->integer();
      if (at < 0 || static_cast<uint64_t>(at) >= list->size()) return false;
      if (!Commit<kTick>(env)) return false;
      Put(out, list->at(static_cast<size_t>(at)));
      return true;
    }
    case kLlen:
    case kSlen: {
      if (args.size() == 0) return false;
      const Value* x = args.at(0);
      if (!x) return false;
      if (op == kLlen && x->kind() == Kind::List) {
        if (!Commit<kTick>(env)) return false;
        Put(out, Value::Integer(static_cast<int64_t>(x->as<List>()->size())));
        return true;
      }
      if (op == kSlen && x->kind() == Kind::String) {
        if (!Commit<kTick>(env)) return false;
        Put(out, Value::Integer(x->as<Str>()->CodePoints()));
        return true;
      }
      return false;
    }
    case kSget: {
      if (args.size() < 2) return false;
      const Value* t = args.at(0);
      const Value* i = args.at(1);
      if (!t || !i || t->kind() != Kind::String || i->kind() != Kind::Int) return false;
      const Str* text = t->as<Str>();
      const int64_t at = i->integer();
      if (at < 0 || at >= text->CodePoints()) return false;
      if (!Commit<kTick>(env)) return false;
      Put(out, Value::Integer(text->CodePointAt(at)));
      return true;
    }
    case kLset: {
      if (args.size() < 3) return false;
      const Value* l = args.at(0);
      const Value* i = args.at(1);
      if (!l || !i || l->kind() != Kind::List || i->kind() != Kind::Int) return false;
      List* list = l->as<List>();
      const int64_t at = i->integer();
      if (at < 0 || static_cast<uint64_t>(at) >= list->size()) return false;
      if (!Commit<kTick>(env)) return false;
      const Value* v = args.at(2);
      list->Set(static_cast<size_t>(at), v ? *v : Value());
      Put(out, list->at(static_cast<size_t>(at)));
      return true;
    }
    case kMget:
    case kMset: {
      if (args.size() < (op == kMget ? 2u : 3u)) return false;
      const Value* m = args.at(0);
      const Value* k = args.at(1);
      if (!m || !k || m->kind() != Kind::Map) return false;
      if (k->kind() != Kind::String && k->kind() != Kind::Word && k->kind() != Kind::Type)
        return false;
      if (!Commit<kTick>(env)) return false;
      Table& table = m->as<Map>()->table;
      if (op == kMget) {
        auto it = table.find(*k->as<Str>());
        Put(out, it == table.end() ? Value() : it->second);
      } else {
        const Value* v = args.at(2);
        Put(out, v ? *v : Value());
        table[*k] = out;
      }
      return true;
    }
    case kSadd: {
      if (args.size() < 2) return false;
      const Value* t = args.at(0);
      const Value* v = args.at(1);
      if (!t || !v || t->kind() != Kind::String) return false;
      // A container's form may be long: sadd prints it, asking to go on.
      if (v->isObj() && !v->isText()) return false;
      if (!Commit<kTick>(env)) return false;
      const Str& text = *t->as<Str>();
      if (v->isText()) {
        Put(out, AppendText(text, v->as<Str>()->view()));
      } else if (v->kind() == Kind::Int) {
        char digits[24];
        Put(out, AppendText(text, ItoaInto(v->integer(), digits)));
      } else {
        Put(out, AppendText(text, ToString(*v)));
      }
      return true;
    }
    case kLadd: {
      if (args.size() < 2) return false;
      const Value* l = args.at(0);
      const Value* v = args.at(1);
      if (!l || !v || l->kind() != Kind::List) return false;
      if (!Commit<kTick>(env)) return false;
      Put(out, l->as<List>()->Append(*v));
      return true;
    }
    case kStr: {
      if (args.size() == 0) return false;
      const Value* v = args.at(0);
      if (!v || (v->isObj() && !v->isText())) return false;  // as for sadd
      if (!Commit<kTick>(env)) return false;
      Put(out, v->kind() == Kind::String ? *v : MakeString(ToString(*v)));
      return true;
    }
    default: return false;
  }
}

// The inline code of the builtin a command names, or 0.
[[gnu::always_inline]] inline uint8_t InlineOpFor(Env& env, const Command* c) {
  if (!c->orderSym) return kNoInline;
  const Value* found = FindHere(env, c->orderSym);
  if (!found || found->kind() != Kind::Proc) return kNoInline;
  const Proc* proc = found->as<Proc>();
  return proc->fn ? proc->inlineOp : static_cast<uint8_t>(kNoInline);
}

// Runs the command `c` in place, without any frame, leaving its value in
// `out`; gives the inline code of the builtin it ran, or 0 (with nothing
// changed) when it must be evaluated the usual way. `frames` is how many
// frames the usual way would push for it (1 for a statement, 2 for a
// bracketed command): they must all fit under the limit.
[[gnu::always_inline]] inline uint8_t RunInPlace(Env& env, const Command* c, size_t frames,
                                                 Value& out);

bool EvalParams(Env& env, const Command* c, ArgSpan args, ArgBuffer& out, Result& failure);
[[gnu::always_inline]] inline bool EvalBracket(Env& env, const Command* inner, ArgSpan args,
                                               Value& out, Result& failure);

// The call of a procedure made by a bracketed command whose name means it,
// `found`: the usual way's step (the command's) and frames (the bracket's,
// the command's and the procedure's) in one place. The caller has made sure
// that the frames fit under the limit and that the step does not take the
// slow path.
[[gnu::always_inline]] inline Result BracketCall(Env& env, const Command* inner, const Value& found,
                                                 ArgSpan args) {
  env.SpendTicks(1);
  env.PushFrames(2);
  Value callee = found;  // held: the call may rebind the name
  Result call;
  {
    std::span<const Value> params = inner->params();
    ArgBuffer given(params.size());
    bool gathered = true;
    if (inner->plainParams) {
      AddPlainParams(env, inner, given);
    } else if (params.size() == 1 && params[0].kind() == Kind::Evaluation) {
      // One bracket, the most common call of all that run code: no loop.
      Value v;
      gathered = EvalBracket(env, params[0].as<Command>(), args, v, call);
      if (gathered) given.Add(std::move(v));
    } else {
      gathered = EvalParams(env, inner, args, given, call);
    }
    if (gathered) call = CallDefined(env, callee.as<Defined>(), given.span());
  }
  env.PopFrames(2);
  return call;
}

// Whether the name of a command (an ordinary one, the command's order being
// a literal) means a procedure.
[[gnu::always_inline]] inline bool NamesDefined(const Command* c) {
  const Symbol* s = c->orderSym;
  if (!s || s->special) return false;
  const Value* g = s->found;
  return g && g->kind() == Kind::Defined;
}

// A bracketed parameter, in its command's frame: run in place when it can
// be, evaluated otherwise. Its value goes into `out`, which holds nothing on
// entry; on failure returns false with the effect in `failure`.
[[gnu::always_inline]] inline bool EvalBracket(Env& env, const Command* inner, ArgSpan args,
                                               Value& out, Result& failure) {
  if (RunInPlace(env, inner, 2, out)) return true;
  Result r = EvalEvaluation(env, inner, args);
  if (!r.ok()) [[unlikely]] {
    failure = {Value(), std::move(r.effect)};
    return false;
  }
  out = std::move(r.value);
  return true;
}

// Evaluates parameters that may run code into `out`, in the command's frame;
// on failure returns false with the effect in `failure`.
bool EvalParams(Env& env, const Command* c, ArgSpan args, ArgBuffer& out, Result& failure) {
  for (const Value& p : c->params()) {
    if (p.isLiteral()) {
      out.Add(p);
      continue;
    }
    if (p.kind() == Kind::Getter && p.as<Getter>()->sym) {
      const Value* v = env.Find(p.as<Getter>()->sym);
      out.Add(v ? *v : Value());
      continue;
    }
    if (p.kind() == Kind::Evaluation) {
      Value v;
      if (!EvalBracket(env, p.as<Command>(), args, v, failure)) return false;
      out.Add(std::move(v));
      continue;
    }
    Result r = Eval(env, p, args);
    if (!r.ok()) [[unlikely]] {
      failure = {Value(), std::move(r.effect)};
      return false;
    }
    out.Add(std::move(r.value));
  }
  return true;
}

// The statement of a block of one command statement, or null.
const Command* SoleCommand(const Block* b) {
  if (b->stmts.size() != 1 || b->stmts[0].kind() != Kind::Command) return nullptr;
  return b->stmts[0].as<Command>();
}

// The block of an `if` whose condition was true, when the block is one
// `return` of a literal or of an ordinary name: its result, made without the
// frame of `if`. That frame would bind only the arguments of `if`, which such
// a return cannot read, and the effect the return records there goes with
// it. The return's step is counted; false, with nothing changed, when the
// block must be evaluated.
bool ReturnAtOnce(Env& env, const Block* b, Result& r) {
  const Command* c = SoleCommand(b);
  if (!c || !c->orderSym || c->orderSym->special || c->params().size() > 1) return false;
  const Value* callee = FindHere(env, c->orderSym);
  if (!callee || callee->kind() != Kind::Proc || callee->as<Proc>()->fn != ret) return false;
  const Value* given = nullptr;
  if (!c->params().empty()) {
    const Value& p = c->params()[0];
    if (p.kind() == Kind::Getter) {
      const Symbol* s = p.as<Getter>()->sym;
      if (!s || s->special) return false;
    } else if (!p.isLiteral()) {
      return false;
    }
    given = PlainParam(env, p);
  }
  // The frame of `if` and that of the return must fit (as they do after a
  // condition run in place with one frame more).
  if (env.Depth() + 2 >= FRAMES_MAX || env.StackLow() || !env.TickCheap()) return false;
  Value v = given ? *given : Value();
  r = {v, Effect::Return(v)};
  return true;
}

// `if [CONDITION] BLOCK...` whose condition runs in place and whose other
// parameters are literals (blocks, the word "else"): the condition is run
// before the frame of `if` is pushed (so with one frame more to fit), which
// nothing it does can tell. A false condition with no other block then runs
// nothing: the frame would only have been pushed and popped; a true one
// whose block is one plain `return` returns at once (see ReturnAtOnce).
// False, with nothing run, when `if` must be called the usual way. The
// command is one that IfShape (below) accepts.
[[gnu::always_inline]] inline bool IfShapedInPlace(Env& env, const Command* c, Result& r) {
  std::span<const Value> params = c->params();
  const Command* inner = params[0].as<Command>();
  Value cond;
  if (!RunInPlace(env, inner, 3, cond)) return false;
  if (params.size() == 2 && params[1].kind() == Kind::Block && cond.kind() == Kind::Bool) {
    if (!cond.boolean()) {
      r = {};
      return true;
    }
    if (ReturnAtOnce(env, params[1].as<Block>(), r)) return true;
  }
  if (!env.PushFrame()) [[unlikely]] {
    r = CommandOverflow(env);
    return true;
  }
  PopOnExit pop{env};
  Value given[4];
  given[0] = std::move(cond);
  for (size_t i = 1; i < params.size(); ++i) given[i] = params[i];
  r = if_(env, ArgSpan(given, params.size()));
  return true;
}

// Whether a command is shaped for IfShapedInPlace: a condition bracket and
// two or three literals.
bool IfShape(const Command* c) {
  std::span<const Value> params = c->params();
  if (params.size() < 2 || params.size() > 4 || params[0].kind() != Kind::Evaluation) return false;
  for (size_t i = 1; i < params.size(); ++i)
    if (!params[i].isLiteral()) return false;
  return true;
}

bool IfInPlace(Env& env, const Command* c, Result& r) {
  return IfShape(c) && IfShapedInPlace(env, c, r);
}

// `let NAME [...]` and `set NAME [...]`, whose bracket did not run in place
// with them (the call of a procedure, most often): the usual way, written out
// for their two parameters.
Result StoreBracket(Env& env, const Command* c, NativeFn fn, uint8_t op, ArgSpan args) {
  if (!env.PushFrame()) [[unlikely]]
    return CommandOverflow(env);
  PopOnExit pop{env};
  std::span<const Value> params = c->params();
  const Command* inner = params[1].as<Command>();
  Value given[2] = {params[0], Value()};
  Result failure;
  if (!EvalBracket(env, inner, args, given[1], failure)) return failure;
  Value v;
  if (RunInline<false>(env, op, EvaluatedArgs{ArgSpan(given, 2)}, 1, v)) return v;
  return fn(env, ArgSpan(given, 2));
}

// A builtin whose parameters may run code, called the general way.
[[gnu::always_inline]] inline Result CallNativeWith(Env& env, const Command* c, const Proc* proc,
                                                    ArgSpan args) {
  // The parameters may rebind the name, and so free the builtin's value: its
  // function and code are taken first.
  NativeFn fn = proc->fn;
  const uint8_t op = proc->inlineOp;
  if (!env.PushFrame()) [[unlikely]]
    return CommandOverflow(env);
  PopOnExit pop{env};
  ArgBuffer out(c->params().size());
  Result failure;
  if (!EvalParams(env, c, args, out, failure)) return failure;
  Value v;
  if (op && RunInline<false>(env, op, EvaluatedArgs{out.span()}, 1, v)) return v;
  return fn(env, out.span());
}

[[gnu::noinline]] Result CallNativeGeneral(Env& env, const Command* c, const Proc* proc,
                                           ArgSpan args) {
  return CallNativeWith(env, c, proc, args);
}

// A builtin whose parameters may run code. A builtin's function outlives any
// rebinding of its name, so the callee needs no reference of its own.
[[gnu::noinline]] Result CallNative(Env& env, const Command* c, const Proc* proc, ArgSpan args) {
  NativeFn fn = proc->fn;
  const uint8_t op = proc->inlineOp;
  if (fn == if_) {
    Result r;
    if (IfInPlace(env, c, r)) return r;
  }
  if (op == kLet || op == kSet) {
    std::span<const Value> params = c->params();
    if (params.size() == 2 && params[0].kind() == Kind::Word &&
        params[1].kind() == Kind::Evaluation)
      return StoreBracket(env, c, fn, op, args);
  }
  return CallNativeWith(env, c, proc, args);
}

[[gnu::always_inline]] inline Result EvalCommand(Env& env, const Command* c, ArgSpan args) {
  if (!env.Tick()) [[unlikely]]
    return Stopped(env);
  Symbol* name = c->orderSym;
  if (!name) [[unlikely]]
    return EvalDynamicCommand(env, c, args);
  const Value* found = env.Find(name);
  if (!found || found->isNil()) [[unlikely]]
    return NilOrder(name->name);
  if (found->kind() == Kind::Proc && found->as<Proc>()->fn) {
    const Proc* proc = found->as<Proc>();
    if (!c->plainParams) return CallNative(env, c, proc, args);
    // The common case: a builtin with parameters that run no code. Nothing
    // can rebind the name before the call.
    if (proc->inlineOp && env.Depth() + 1 < FRAMES_MAX) {
      Value v;
      if (RunInline<false>(env, proc->inlineOp, PlainArgs{env, c}, 0, v)) return v;
    }
    NativeFn fn = proc->fn;
    if (fn == ret && c->params().size() <= 1 && env.Depth() + 1 < FRAMES_MAX)
      return ReturnInPlace(env, c);
    if (!env.PushFrame()) [[unlikely]]
      return CommandOverflow(env);
    // The frame is popped after the result is made in place.
    PopOnExit pop{env};
    // Literal parameters are their own values: the command's own parameter
    // list, which lives as long as the block that holds the command, is the
    // argument list.
    if (c->literalParams) return fn(env, ArgSpan(c->params()));
    ArgBuffer out(c->params().size());
    AddPlainParams(env, c, out);
    return fn(env, out.span());
  }
  return EvalCommandWith(env, c, *found, args);
}

[[gnu::noinline]] Result EvalCommandOutOfLine(Env& env, const Command* c, ArgSpan args) {
  return EvalCommand(env, c, args);
}

// The shapes of statement that RunStatementsFrom runs in fewer steps
// of the evaluator. A command's shape comes from its words and parameters
// alone, found once; what its names mean is checked each time it runs.
enum StatementShape : uint8_t { kShapeUnknown, kShapeOther, kShapeStoreCall, kShapeIf };

uint8_t FindShape(const Command* c) {
  if (!c->orderSym || c->orderSym->special) return kShapeOther;
  std::span<const Value> params = c->params();
  if (params.size() == 2 && params[0].kind() == Kind::Word &&
      params[1].kind() == Kind::Evaluation) {
    const Symbol* inner = params[1].as<Command>()->orderSym;
    return inner && !inner->special ? kShapeStoreCall : kShapeOther;
  }
  return IfShape(c) ? kShapeIf : kShapeOther;
}

// `let NAME [P ...]` or `set NAME [P ...]` as a statement, P meaning a
// procedure (NamesDefined): the usual way's steps (the command's and the
// call's) and frames (the command's, then those of BracketCall), taken in
// one place; the usual way when that cannot be done.
[[gnu::noinline]] Result StoreCallStatement(Env& env, const Command* c, ArgSpan args) {
  const Value* f = c->orderSym->found;
  std::span<const Value> params = c->params();
  const Command* inner = params[1].as<Command>();
  const Proc* proc = f && f->kind() == Kind::Proc ? f->as<Proc>() : nullptr;
  const uint8_t op = proc && proc->fn ? proc->inlineOp : uint8_t{kNoInline};
  // The call may rebind the name, and so free the builtin's value.
  NativeFn fn = proc ? proc->fn : nullptr;
  // No frame can overflow, and no step take the slow path.
  if ((op != kLet && op != kSet) || env.Depth() + 4 >= FRAMES_MAX || env.TickCount() <= 2)
    return EvalCommandOutOfLine(env, c, args);
  env.SpendTicks(1);
  env.PushFrames(1);
  Result r = BracketCall(env, inner, *inner->orderSym->found, args);
  if (!r.ok()) [[unlikely]] {
    env.PopFrames(1);
    r.value = Value();
    return r;
  }
  // `let` binds the name in the frame the statement runs in, one level down
  // from its own frame, which is empty: the same binding as at level 0 once
  // that frame is gone.
  if (op == kLet) {
    env.PopFrames(1);
    env.DefineTop(env.syms.Intern(*params[0].as<Str>()), r.value);
    return r;
  }
  // The store, as the builtin makes it from the command's frame.
  Value stored[2] = {params[0], std::move(r.value)};
  if (!RunInline<false>(env, op, EvaluatedArgs{ArgSpan(stored, 2)}, 1, r.value))
    r = fn(env, ArgSpan(stored, 2));
  env.Pop();
  return r;
}

// `if [CONDITION] BLOCK...` as a statement, `if` meaning the builtin: its
// step is counted here and the rest done as CallNative does it. Any other
// meaning goes the usual way.
[[gnu::noinline]] Result IfStatement(Env& env, const Command* c, ArgSpan args) {
  const Value* f = c->orderSym->found;
  if (!f || f->kind() != Kind::Proc || f->as<Proc>()->fn != if_ || env.TickCount() <= 1)
    return EvalCommandOutOfLine(env, c, args);
  const Proc* proc = f->as<Proc>();
  env.SpendTicks(1);
  Result r;
  if (!IfShapedInPlace(env, c, r)) r = CallNativeGeneral(env, c, proc, args);
  return r;
}

// The shape of a statement (kShapeOther for one that is not a command).
[[gnu::always_inline]] inline uint8_t ShapeOf(const Value& s) {
  if (s.kind() != Kind::Command) return kShapeOther;
  const Command* c = s.as<Command>();
  uint8_t shape = c->shape;
  if (shape == kShapeUnknown) [[unlikely]]
    c->shape = shape = FindShape(c);
  return shape;
}

}  // namespace

// A command made ready to run in place with its brackets: the builtin its
// name meant when it was made, and where each parameter's value comes from:
// a literal, a name, or a bracketed command (which has a cache of its own).
// Made when the command first qualifies (a command without brackets, the
// second time it runs in place), and made again once its name has come to
// mean another builtin.
struct CommandCache {
  static constexpr size_t kMax = 3;
  using Run = bool (*)(Env&, const CommandCache&, Value&);
  enum From : uint8_t { kLiteral, kName, kSpecial, kInner, kCall };
  struct Source {
    From from;
    // kLiteral, kName: where the argument is: `value`, or the name's
    // innermost binding (see Symbol::found).
    const Value* const* read;
    union {
      const Value* value;    // kLiteral: the parameter
      Symbol* sym;           // kName, kSpecial: the name read
      const Command* inner;  // kInner: a bracketed command, with a cache of its own
      const Command* call;   // kCall: a bracketed call of a procedure (see RunCall)
    };
  };
  Run run;         // runs the command and its brackets; counts no step
  Value proc;      // the builtin
  uint8_t op;      // the builtin's inline code
  uint8_t most;    // the most frames the usual way may push for the command itself
  uint8_t n;       // parameters
  uint8_t steps;   // commands run, this one and its brackets'
  uint8_t reach;   // frames the usual way pushes below this command's own
  uint8_t levels;  // how many levels of brackets it could have held
  Source from[kMax];
  Symbol* word = nullptr;  // the name the first parameter gives, when it is a literal word
};

void FreeCommandCache(CommandCache* cache) { delete cache; }

namespace {

// Whether the name of `c` still means the builtin its cache was made for.
[[gnu::always_inline]] inline bool Means(const Command* c, const CommandCache* k) {
  const Value* f = c->orderSym->found;
  return f && f->kind() == Kind::Proc && f->as<Proc>() == k->proc.as<Proc>();
}

// The arguments of a cached command: where each one is, and the values its
// brackets gave, made in place one after the other.
struct CachedArgs {
  const Value* ptr[CommandCache::kMax];
  size_t n;
  Symbol* word = nullptr;
  size_t made = 0;
  alignas(Value) unsigned char store[CommandCache::kMax * sizeof(Value)];
  CachedArgs() = default;
  CachedArgs(const CachedArgs&) = delete;
  CachedArgs& operator=(const CachedArgs&) = delete;
  ~CachedArgs() {
    for (size_t i = 0; i < made; ++i) Made(i).~Value();
  }
  Value& Made(size_t i) { return reinterpret_cast<Value*>(store)[i]; }
  // A new value, nil until a bracket's run writes it.
  Value& Make() { return *new (&Made(made++)) Value(); }
  size_t size() const { return n; }
  [[gnu::always_inline]] const Value* at(size_t i) const { return ptr[i]; }
};

CommandCache* MakeCache(Env& env, const Command* c, uint8_t op, size_t levels);

// Whether a call of `d` can be run in place: its body is one command whose
// parameters are literals or names, none of them one of the names that a
// frame binds by itself ("1", "argc", "RESULT", ...), and whose own name is
// not one of the procedure's parameters. Its command then sees nothing of
// the procedure's frame but the parameters it reads, and the frames of the
// call's bracket and command bind nothing.
bool InlineBody(const Defined* d) {
  if (d->shape) return d->shape == 1;
  d->shape = 2;
  if (d->body.kind() != Kind::Block) return false;
  const Block* b = d->body.as<Block>();
  if (b->stmts.size() != 1 || b->stmts[0].kind() != Kind::Command) return false;
  const Command* c = b->stmts[0].as<Command>();
  // The last of the procedure's parameters of that name, or -1.
  auto paramOf = [d](const Symbol* s) {
    int j = -1;
    for (size_t i = 0; i < d->paramSyms.size(); ++i)
      if (d->paramSyms[i] == s) j = static_cast<int>(i);
    return j;
  };
  for (const Symbol* s : d->paramSyms)
    if (!s || s->special) return false;
  if (!c->orderSym || c->orderSym->special || paramOf(c->orderSym) >= 0) return false;
  std::span<const Value> params = c->params();
  if (params.size() > Defined::kReads || d->params.size() > UINT8_MAX) return false;
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& p = params[i];
    if (p.kind() == Kind::Getter) {
      const Symbol* s = p.as<Getter>()->sym;
      if (!s || s->special) return false;
      const int j = paramOf(s);
      if (j > INT8_MAX) return false;
      d->reads[i] = static_cast<int8_t>(j);
    } else if (p.isLiteral()) {
      d->reads[i] = -1;
    } else {
      return false;
    }
  }
  d->needs = static_cast<uint8_t>(d->params.size());
  d->sole = c;
  d->shape = 1;
  return true;
}

// Whether a bracketed command may be a call that RunCall runs.
bool MayRunCall(Env& env, const Command* call) {
  if (!call->orderSym || !call->plainParams) return false;
  const Value* found = FindHere(env, call->orderSym);
  return found && found->kind() == Kind::Defined && InlineBody(found->as<Defined>());
}

// Runs a bracketed call, with parameters that run no code, of a procedure
// whose body runs in place, without the frames of the bracket, the command
// and the procedure; false, with nothing changed, when it must be evaluated.
// It counts no step: the call's command and the body's are two.
[[gnu::noinline]] bool RunCall(Env& env, const Command* call, Value& out) {
  const Value* found = FindHere(env, call->orderSym);
  if (!found || found->kind() != Kind::Defined) return false;
  const Defined* d = found->as<Defined>();
  std::span<const Value> given = call->params();
  if ((!d->sole && (d->shape || !InlineBody(d))) || given.size() < d->needs) return false;
  const Command* c = d->sole;
  const uint8_t op = InlineOpFor(env, c);
  if (op == kNoInline || !IsPure(op)) return false;
  std::span<const Value> params = c->params();
  CachedArgs a;
  a.n = params.size();
  for (size_t i = 0; i < a.n; ++i) {
    const int j = d->reads[i];
    const Value* v = PlainParam(env, j < 0 ? params[i] : given[static_cast<size_t>(j)]);
    // A parameter given an unbound name is bound to nil.
    a.ptr[i] = v || j < 0 ? v : &a.Make();
  }
  return RunInline<false>(env, op, a, 0, out);
}

// Replaces the cache of `c` by a new one; false when it cannot have one. The
// old one goes first, so that running out of memory leaves none.
bool Remake(Env& env, const Command* c, uint8_t op, size_t levels) {
  FreeCommandCache(c->cache);
  c->cache = nullptr;
  c->cache = MakeCache(env, c, op, levels);
  return c->cache != nullptr;
}

// Makes the cache of a bracketed command again, for the builtin its name
// means now; false when that is not one that runs in place. Its shape is the
// same, and so are its steps and reach.
[[gnu::noinline]] bool Recache(Env& env, const Command* c, size_t levels) {
  const uint8_t op = InlineOpFor(env, c);
  if (op == kNoInline || !IsPure(op)) {
    FreeCommandCache(c->cache);
    c->cache = nullptr;
    return false;
  }
  return Remake(env, c, op, levels);
}

// Runs `inner`, a bracket of the cached command `k`, from its cache, remade
// first should its name have come to mean another builtin; false when it
// must be evaluated.
[[gnu::always_inline]] inline bool RunBracket(Env& env, const CommandCache& k, const Command* inner,
                                              Value& v) {
  const CommandCache* ik = inner->cache;
  if (!ik || !Means(inner, ik)) [[unlikely]] {
    if (!Recache(env, inner, k.levels - 1u)) return false;
    ik = inner->cache;
  }
  return ik->run(env, *ik, v);
}

// The arguments of the cached command `k`: its brackets run first. False
// when one of them must be evaluated.
[[gnu::always_inline]] inline bool Gather(Env& env, const CommandCache& k, CachedArgs& a) {
  a.n = k.n;
  a.word = k.word;
  for (size_t i = 0; i < k.n; ++i) {
    const CommandCache::Source& from = k.from[i];
    switch (from.from) {
      case CommandCache::kLiteral:
      case CommandCache::kName: a.ptr[i] = *from.read; break;
      case CommandCache::kSpecial: a.ptr[i] = FindHere(env, from.sym); break;
      case CommandCache::kInner: {
        Value& v = a.Make();
        if (!RunBracket(env, k, from.inner, v)) return false;
        a.ptr[i] = &v;
        break;
      }
      case CommandCache::kCall: {
        Value& v = a.Make();
        if (!RunCall(env, from.call, v)) return false;
        a.ptr[i] = &v;
        break;
      }
    }
  }
  return true;
}

// Runs the cached command `k` of inline code kOp.
template <uint8_t kOp>
bool RunCached(Env& env, const CommandCache& k, Value& out) {
  CachedArgs a;
  return Gather(env, k, a) && RunInline<false>(env, kOp, a, 0, out);
}

// Appends the value `v` to the list or String that `slot` holds, in place,
// as kAppend (ladd or sadd) would append it; false when that cannot be done.
template <uint8_t kAppend>
bool AppendInPlace(Value& slot, const Value& v) {
  if constexpr (kAppend == kLadd) {
    return slot.kind() == Kind::List && List::AppendInPlace(slot, v);
  } else {
    if (slot.kind() != Kind::String) return false;
    if (v.isText()) return Str::AppendInPlace(slot, v.as<Str>()->view());
    if (v.kind() != Kind::Int) return false;
    char digits[24];
    return Str::AppendInPlace(slot, ItoaInto(v.integer(), digits));
  }
}

// `set NAME [ladd $NAME V]` and `set NAME [sadd $NAME V]`: the name's binding
// holds the list or text being appended to, and is about to hold the new one
// instead, so when it holds the only reference the old one can be extended in
// place, which no one can tell from a new one.
template <uint8_t kAppend>
bool RunSetAppend(Env& env, const CommandCache& k, Value& out) {
  const Command* inner = k.from[1].inner;
  const CommandCache* ik = inner->cache;
  if (!ik || ik->op != kAppend || !Means(inner, ik)) [[unlikely]]
    return RunCached<kSet>(env, k, out);
  Value* slot = const_cast<Value*>(FindHere(env, k.word));
  if (!slot) return false;
  CachedArgs a;
  // The appended value is most often a name's or a literal.
  const CommandCache::From second = ik->from[1].from;
  if (ik->n == 2 && (second == CommandCache::kName || second == CommandCache::kLiteral)) {
    a.n = 2;
    a.ptr[0] = *ik->from[0].read;
    a.ptr[1] = *ik->from[1].read;
  } else if (!Gather(env, *ik, a)) {
    return false;
  }
  // The first argument is the binding's own value: the same name, read first.
  const Value* v = a.at(1);
  if (v && AppendInPlace<kAppend>(*slot, *v)) {
    Put(out, *slot);
    return true;
  }
  Value made;
  if (!RunInline<false>(env, kAppend, a, 0, made)) return false;
  Put(out, made);
  *slot = std::move(made);
  return true;
}

// `set NAME [...]` of a bracket that runs in place: its value goes straight
// into the name's binding. The bracket changes no binding, so the binding can
// be found first.
template <CommandCache::From kFrom>
bool RunSetBracket(Env& env, const CommandCache& k, Value& out) {
  const CommandCache::Source& from = k.from[1];
  Value* slot = const_cast<Value*>(FindHere(env, k.word));
  if constexpr (kFrom == CommandCache::kInner) {
    const CommandCache* ik = from.inner->cache;
    if (!ik || !Means(from.inner, ik)) [[unlikely]]
      return RunCached<kSet>(env, k, out);
    if (!slot || !ik->run(env, *ik, out)) return false;
  } else {
    if (!slot || !RunCall(env, from.call, out)) return false;
  }
  *slot = out;
  return true;
}

// The arguments of a cached command of kN parameters.
template <size_t kN>
struct FixedArgs {
  const Value* ptr[kN];
  Symbol* word;
  static constexpr size_t size() { return kN; }
  [[gnu::always_inline]] const Value* at(size_t i) const { return ptr[i]; }
};

// The I-th argument of a cached command whose parameters are literals, names
// and (those that kBrackets marks) brackets with caches of their own, a
// bracket's value made in `made`. False when a bracket must be evaluated.
template <size_t I, unsigned kBrackets, class A, class M>
[[gnu::always_inline]] inline bool Fetch(Env& env, const CommandCache& k, A& a, M& made) {
  const CommandCache::Source& from = k.from[I];
  if constexpr ((kBrackets >> I & 1u) != 0) {
    Value& v = made[static_cast<size_t>(std::popcount(kBrackets & ((1u << I) - 1u)))];
    if (!RunBracket(env, k, from.inner, v)) return false;
    a.ptr[I] = &v;
  } else {
    a.ptr[I] = *from.read;
  }
  return true;
}

// RunCached for a command of kN parameters, the brackets among them known.
template <uint8_t kOp, size_t kN, unsigned kBrackets>
bool RunShaped(Env& env, const CommandCache& k, Value& out) {
  FixedArgs<kN> a;
  a.word = k.word;
  std::array<Value, std::popcount(kBrackets)> made;
  const bool gathered = [&]<size_t... I>(std::index_sequence<I...>) {
    return (Fetch<I, kBrackets>(env, k, a, made) && ...);
  }
  (std::make_index_sequence<kN>());
  return gathered && RunInline<false>(env, kOp, a, 0, out);
}

// The runners of RunShaped, at op * 24 + (n - 1) * 8 + brackets.
template <size_t kI>
constexpr CommandCache::Run ShapedAt() {
  constexpr size_t kN = kI / 8 % 3 + 1;
  constexpr unsigned kBrackets = kI % 8;
  if constexpr ((kBrackets >> kN) != 0) {
    return nullptr;
  } else {
    return &RunShaped<static_cast<uint8_t>(kI / 24), kN, kBrackets>;
  }
}
template <size_t... kIs>
constexpr std::array<CommandCache::Run, sizeof...(kIs)> ShapedRunners(std::index_sequence<kIs...>) {
  return {ShapedAt<kIs>()...};
}
constexpr auto kShapedRunners = ShapedRunners(std::make_index_sequence<(kStr + 1) * 24>());

template <size_t... kOps>
constexpr std::array<CommandCache::Run, sizeof...(kOps)> CachedRunners(
    std::index_sequence<kOps...>) {
  return {&RunCached<static_cast<uint8_t>(kOps)>...};
}
constexpr auto kCachedRunners = CachedRunners(std::make_index_sequence<kStr + 1>());

// Brackets are run in place only this deep (in frames the usual way would
// push: a statement is 1, each bracket adds 2).
constexpr size_t kInPlaceFrames = 5;
// The most frames the usual way pushes below a cached statement that runs in
// place, and the most commands a cached command runs.
constexpr size_t kMostReach = kInPlaceFrames - 1;
constexpr size_t kMostSteps = 32;

// Makes the cache of `c`, an inline command of code `op` with bracketed
// parameters that `levels` more levels of brackets may hold, and those of its
// brackets; null when a parameter rules running in place out.
CommandCache* MakeCache(Env& env, const Command* c, uint8_t op, size_t levels) {
  std::span<const Value> params = c->params();
  if (params.size() > CommandCache::kMax) return nullptr;
  auto k = std::make_unique<CommandCache>();
  k->run = kCachedRunners[op];
  k->proc = *FindHere(env, c->orderSym);
  k->op = op;
  k->n = static_cast<uint8_t>(params.size());
  k->steps = 1;
  k->reach = 0;
  k->levels = static_cast<uint8_t>(levels);
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& p = params[i];
    CommandCache::Source& from = k->from[i];
    if (p.kind() == Kind::Evaluation) {
      const Command* inner = p.as<Command>();
      // A bracket's name is looked up again before each run; a name bound in
      // the fixed slots of frames ("1", "argc", ...) is not worth the trouble.
      if (!inner->orderSym || inner->orderSym->special) return nullptr;
      const uint8_t innerOp = InlineOpFor(env, inner);
      if (levels && innerOp == kNoInline && MayRunCall(env, inner)) {
        // Two steps, and four frames: the bracket's, the command's, the
        // procedure's and its statement's.
        from.from = CommandCache::kCall;
        from.call = inner;
        k->steps = static_cast<uint8_t>(k->steps + 2);
        k->reach = std::max<uint8_t>(k->reach, 4);
        continue;
      }
      if (!levels || innerOp == kNoInline || !IsPure(innerOp)) return nullptr;
      if (!Remake(env, inner, innerOp, levels - 1)) return nullptr;
      from.from = CommandCache::kInner;
      from.inner = inner;
      k->steps = static_cast<uint8_t>(k->steps + inner->cache->steps);
      k->reach = std::max<uint8_t>(k->reach, static_cast<uint8_t>(2 + inner->cache->reach));
    } else if (p.kind() == Kind::Getter) {
      if (!p.as<Getter>()->sym) return nullptr;
      from.sym = p.as<Getter>()->sym;
      if (from.sym->special) {
        from.from = CommandCache::kSpecial;
      } else {
        from.from = CommandCache::kName;
        from.read = &from.sym->found;
      }
    } else if (p.isLiteral()) {
      from.from = CommandCache::kLiteral;
      from.value = &p;
      from.read = &from.value;
    } else {
      return nullptr;
    }
  }
  if (k->n && k->from[0].from == CommandCache::kLiteral && k->from[0].value->kind() == Kind::Word)
    k->word = env.syms.Intern(*k->from[0].value->as<Str>());
  if (k->steps > kMostSteps) return nullptr;
  // `let`, whose level depends on the frames skipped, only runs as a
  // statement.
  k->most = op == kLet                   ? 1
            : k->reach >= kInPlaceFrames ? 0
                                         : static_cast<uint8_t>(kInPlaceFrames - k->reach);
  unsigned brackets = 0;
  bool shaped = k->n > 0;
  for (size_t i = 0; i < k->n; ++i) {
    if (k->from[i].from == CommandCache::kInner) brackets |= 1u << i;
    if (k->from[i].from == CommandCache::kSpecial || k->from[i].from == CommandCache::kCall)
      shaped = false;
  }
  if (shaped) k->run = kShapedRunners[op * 24u + (k->n - 1u) * 8u + brackets];
  // A `set` of a bracket, and of an append to the same name.
  if (op == kSet && k->n == 2 && k->word && !k->word->special) {
    Symbol* name = k->word;
    if (k->from[1].from == CommandCache::kCall) k->run = &RunSetBracket<CommandCache::kCall>;
    if (k->from[1].from == CommandCache::kInner) {
      k->run = &RunSetBracket<CommandCache::kInner>;
      const CommandCache* ik = k->from[1].inner->cache;
      if ((ik->op == kLadd || ik->op == kSadd) && ik->n >= 2 &&
          ik->from[0].from == CommandCache::kName && ik->from[0].sym == name)
        k->run = ik->op == kLadd ? &RunSetAppend<kLadd> : &RunSetAppend<kSadd>;
    }
  }
  return k.release();
}

// Runs a command from its cache, the cache made for the builtin its name
// means now: false when it must be evaluated the usual way.
[[gnu::always_inline]] inline bool RunFromCache(Env& env, const CommandCache& k, size_t frames,
                                                Value& out) {
  // Every frame the usual way would push must fit, and every step be there
  // to count before any bracket runs: a bracket that has run in place is
  // best not run again (its value may share storage that it extended, which
  // a second run would then have to copy).
  if (frames > k.most || env.Depth() + frames + k.reach >= FRAMES_MAX || env.TickCount() <= k.steps)
    return false;
  if (!k.run(env, k, out)) return false;
  env.SpendTicks(k.steps);
  return true;
}

// RunInPlace when the command has no cache for the builtin its name means,
// of inline code `op`.
[[gnu::noinline]] uint8_t RunInPlaceSlow(Env& env, const Command* c, uint8_t op, size_t frames,
                                         Value& out) {
  if (env.Depth() + frames >= FRAMES_MAX) return kNoInline;
  if (op == kLet && frames != 1) return kNoInline;
  const bool plain = c->plainParams;
  // A command without brackets that runs only once is not worth a cache.
  if (!c->notInPlace && !c->orderSym->special && (!plain || c->cache || c->ranInPlace)) {
    if (Remake(env, c, op, (kInPlaceFrames - 1) / 2))
      return RunFromCache(env, *c->cache, frames, out) ? op : uint8_t{kNoInline};
    // For good: a parameter's shape or the command a bracket names rules it
    // out.
    c->notInPlace = true;
  }
  if (!c->ranInPlace) c->ranInPlace = true;
  return plain && RunInline<true>(env, op, PlainArgs{env, c}, 0, out) ? op : uint8_t{kNoInline};
}

[[gnu::always_inline]] inline uint8_t RunInPlace(Env& env, const Command* c, size_t frames,
                                                 Value& out) {
  const CommandCache* k = c->cache;
  if (!k || !Means(c, k)) [[unlikely]] {
    // Brackets that cannot run in place: nothing to try.
    if (c->notInPlace && !c->plainParams) return kNoInline;
    const uint8_t op = InlineOpFor(env, c);
    if (op == kNoInline) return kNoInline;
    return RunInPlaceSlow(env, c, op, frames, out);
  }
  return RunFromCache(env, *k, frames, out) ? k->op : uint8_t{kNoInline};
}

// A statement that runs in place.
[[gnu::always_inline]] inline bool InlineStatement(Env& env, const Value& stmt, Value& out) {
  if (stmt.kind() != Kind::Command) return false;
  return RunInPlace(env, stmt.as<Command>(), 1, out);
}

}  // namespace

namespace {

// One statement of a block, in the block's frame: false when it ended
// normally, its value in `r`; true when it ends the block, the block's
// result then in `r`.
[[gnu::always_inline]] inline bool RunStatement(Env& env, const Value& s, ArgSpan args, Result& r) {
  // An `if` never runs in place; a stored call is tried once the store
  // did not.
  const uint8_t shape = ShapeOf(s);
  if (shape != kShapeIf) {
    Value v;
    if (InlineStatement(env, s, v)) {
      r.value = std::move(v);
      return false;
    }
  }
  r = shape == kShapeIf ? IfStatement(env, s.as<Command>(), args)
      : shape == kShapeStoreCall && NamesDefined(s.as<Command>()->params()[1].as<Command>())
          ? StoreCallStatement(env, s.as<Command>(), args)
          : EvalStatement(env, s, args);
  if (r.effect.flow == NormalFlow) [[likely]]
    return false;
  r = EndBlock(env, std::move(r));
  return true;
}

// The statements of a block from the k-th on, the block's arguments bound.
// (EvalStatements below runs statements the same way, without the shortcuts
// for statements of a known shape, which only pay in statements that run
// many times: keep the two alike.)
[[gnu::always_inline]] inline Result RunStatementsFrom(Env& env, const Block* b, ArgSpan args,
                                                       size_t k) {
  const Value* s = b->stmts.data() + k;
  const Value* end = b->stmts.data() + b->stmts.size();
  if (s == end) return {};
  for (;; ++s) {
    Result r;
    if (RunStatement(env, *s, args, r)) {
      TraceLeaving(env, r, b, static_cast<size_t>(s - b->stmts.data()));
      return r;
    }
    if (s + 1 == end) {
      env.SetResult(r.value);
      return r;
    }
    env.SetResult(std::move(r.value));
  }
}

}  // namespace

// ---- Procedure bodies run by plan -------------------------------------------

// A procedure's body made ready to run: a step for each statement. Statements
// of three common shapes are run with fewer of the evaluator's own steps
// whenever what their names mean allows it, and the usual way otherwise. The
// plan holds only the shapes, found from the words of the body; what each
// name means, and that the frames and steps the usual way takes would be
// there, is checked each time a step runs, before it changes anything.
struct BodyPlan {
  enum Kind : uint8_t {
    kUsual,     // run the usual way
    kIntOp,     // OP X Y: an integer builtin of two plain parameters
    kIfReturn,  // if [OP X Y] {return V}: a comparison, and a plain value or none
    kLetCall,   // let NAME [P A...]: P a procedure, each A plain or [OP X Y]
  };
  // A plain parameter: a literal, or an ordinary name's innermost binding.
  struct Operand {
    const Value* const* read = nullptr;  // &literal, or &Symbol::found
    const Value* literal = nullptr;
  };
  // A command of an integer builtin and two plain parameters.
  struct IntCommand {
    Symbol* name = nullptr;
    uint8_t op = kNoInline;  // the builtin's inline code
    Operand x, y;
  };
  static constexpr size_t kMaxArgs = 2;
  struct Step {
    Kind kind = kUsual;
    IntCommand command;        // kIntOp: the statement; kIfReturn: the condition
    Symbol* head = nullptr;    // kIfReturn: the name of `if`; kLetCall: of `let`
    Symbol* ret = nullptr;     // kIfReturn: the name of `return`
    bool returns = false;      // kIfReturn: whether `return` has a parameter,
    Operand value;             // and its value
    Symbol* bound = nullptr;   // kLetCall: NAME
    Symbol* callee = nullptr;  // kLetCall: P
    uint8_t nargs = 0;         // kLetCall: the call's parameters,
    uint8_t brackets = 0;      // which of them are brackets (a bit each),
    uint8_t steps = 0;         // the commands the usual way counts before P's body
    uint8_t reach = 0;         // and the frames it pushes up to P's body
    Operand arg[kMaxArgs];
    IntCommand argCommand[kMaxArgs];
  };
  // Made at its final size: operands of literals point into their steps.
  std::vector<Step> steps;
  // The first step is kIfReturn, and none of its names is one of the
  // procedure's parameters: a call can then see whether it returns there
  // from its arguments alone. Which parameter each operand reads (-1: the
  // operand's own literal or name).
  bool decides = false;
  int8_t fromX = -1, fromY = -1, fromValue = -1;
};

void FreeBodyPlan(BodyPlan* plan) { delete plan; }

namespace {

// A plain parameter as an operand; false for one that runs code or reads a
// name that frames bind by themselves ("1", "argc", ...).
bool MakeOperand(const Value& p, BodyPlan::Operand& o) {
  if (p.kind() == Kind::Getter) {
    Symbol* s = p.as<Getter>()->sym;
    if (!s || s->special) return false;
    o.read = &s->found;
    return true;
  }
  if (!p.isLiteral()) return false;
  o.literal = &p;
  o.read = &o.literal;
  return true;
}

// `c` as a command of an integer builtin, the one its name means now (a
// comparison when `comparison` says so), of two plain parameters.
bool MakeIntCommand(Env& env, const Command* c, bool comparison, BodyPlan::IntCommand& k) {
  if (!c->orderSym || c->orderSym->special || c->params().size() != 2) return false;
  const uint8_t op = InlineOpFor(env, c);
  if (op < (comparison ? kIlt : kIadd) || op > kIeq) return false;
  k.name = c->orderSym;
  k.op = op;
  return MakeOperand(c->params()[0], k.x) && MakeOperand(c->params()[1], k.y);
}

bool PlanIfReturn(Env& env, const Command* c, BodyPlan::Step& s) {
  std::span<const Value> params = c->params();
  if (params.size() != 2 || params[0].kind() != Kind::Evaluation ||
      params[1].kind() != Kind::Block ||
      !MakeIntCommand(env, params[0].as<Command>(), true, s.command))
    return false;
  const Command* r = SoleCommand(params[1].as<Block>());
  if (!r || !r->orderSym || r->orderSym->special || r->params().size() > 1) return false;
  s.returns = !r->params().empty();
  if (s.returns && !MakeOperand(r->params()[0], s.value)) return false;
  s.head = c->orderSym;
  s.ret = r->orderSym;
  s.kind = BodyPlan::kIfReturn;
  return true;
}

bool PlanLetCall(Env& env, const Command* c, BodyPlan::Step& s) {
  std::span<const Value> params = c->params();
  if (params.size() != 2 || params[0].kind() != Kind::Word || params[1].kind() != Kind::Evaluation)
    return false;
  Symbol* name = env.syms.Intern(*params[0].as<Str>());
  const Command* call = params[1].as<Command>();
  std::span<const Value> given = call->params();
  if (name->special || !call->orderSym || call->orderSym->special ||
      given.size() > BodyPlan::kMaxArgs)
    return false;
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i].kind() == Kind::Evaluation) {
      if (!MakeIntCommand(env, given[i].as<Command>(), false, s.argCommand[i])) return false;
      s.brackets = static_cast<uint8_t>(s.brackets | 1u << i);
    } else if (!MakeOperand(given[i], s.arg[i])) {
      return false;
    }
  }
  s.head = c->orderSym;
  s.bound = name;
  s.callee = call->orderSym;
  s.nargs = static_cast<uint8_t>(given.size());
  // The commands of `let`, P and each bracket; the frames of `let`, P's
  // bracket and command and the procedure, or, with a bracket, those of the
  // bracket's own bracket and command instead of the procedure's.
  s.steps = static_cast<uint8_t>(2 + std::popcount(s.brackets));
  s.reach = s.brackets ? 5 : 4;
  s.kind = BodyPlan::kLetCall;
  return true;
}

// The step of a statement, by the shape of its words and what its name means
// now; false for one run the usual way.
bool PlanStep(Env& env, const Value& stmt, BodyPlan::Step& s) {
  if (stmt.kind() != Kind::Command) return false;
  const Command* c = stmt.as<Command>();
  if (!c->orderSym || c->orderSym->special) return false;
  const Value* f = FindHere(env, c->orderSym);
  if (!f || f->kind() != Kind::Proc || !f->as<Proc>()->fn) return false;
  const uint8_t op = f->as<Proc>()->inlineOp;
  if (op >= kIadd && op <= kIeq) {
    if (!MakeIntCommand(env, c, false, s.command)) return false;
    s.kind = BodyPlan::kIntOp;
    return true;
  }
  if (f->as<Proc>()->fn == if_) return PlanIfReturn(env, c, s);
  return op == kLet && PlanLetCall(env, c, s);
}

// Which of the parameters of `d` an operand reads, into `from`: -1 for a
// literal or another name; false when that cannot be told in an int8_t.
bool ParameterOf(const Defined* d, const BodyPlan::Operand& o, int8_t& from) {
  from = -1;
  if (d->paramSyms.size() > INT8_MAX) return false;
  for (size_t i = 0; i < d->paramSyms.size(); ++i)
    if (o.read == &d->paramSyms[i]->found) from = static_cast<int8_t>(i);
  return true;
}

// Whether a call of `d` can see from its arguments if its first step returns,
// and where that step's operands come from.
void PlanDecision(const Defined* d, BodyPlan& plan) {
  const BodyPlan::Step& s = plan.steps[0];
  if (s.kind != BodyPlan::kIfReturn || !d->ordinaryNames || !d->distinctNames) return;
  for (const Symbol* p : d->paramSyms)
    if (p == s.head || p == s.ret || p == s.command.name) return;
  if (!ParameterOf(d, s.command.x, plan.fromX) || !ParameterOf(d, s.command.y, plan.fromY)) return;
  if (s.returns && !ParameterOf(d, s.value, plan.fromValue)) return;
  plan.decides = true;
}

// The plan of a procedure's body; null when every statement would run the
// usual way.
BodyPlan* MakePlan(Env& env, const Defined* d) {
  const Block* b = d->body.as<Block>();
  auto plan = std::make_unique<BodyPlan>();
  plan->steps.resize(b->stmts.size());
  bool any = false;
  for (size_t i = 0; i < b->stmts.size(); ++i) {
    BodyPlan::Step& s = plan->steps[i];
    if (PlanStep(env, b->stmts[i], s)) {
      any = true;
    } else {
      s = BodyPlan::Step();
    }
  }
  if (!any) return nullptr;
  PlanDecision(d, *plan);
  return plan.release();
}

// Runs the integer builtin of `k` on its operands into `out`; false, with
// nothing done, when its name means another command now or an operand is not
// an Int.
[[gnu::always_inline]] inline bool RunIntCommand(const BodyPlan::IntCommand& k, const Value* x,
                                                 const Value* y, Value& out) {
  const Value* f = k.name->found;
  if (!f || f->kind() != Kind::Proc || f->as<Proc>()->inlineOp != k.op) return false;
  if (!x || !y || x->kind() != Kind::Int || y->kind() != Kind::Int) return false;
  const int64_t a = x->integer();
  const int64_t b = y->integer();
  switch (k.op) {
    case kIadd: out = Value::Integer(AddWrapping(a, b)); break;
    case kIsub: out = Value::Integer(SubWrapping(a, b)); break;
    case kImul: out = Value::Integer(MulWrapping(a, b)); break;
    case kIlt: out = Value::Boolean(a < b); break;
    case kIle: out = Value::Boolean(a <= b); break;
    case kIgt: out = Value::Boolean(a > b); break;
    case kIge: out = Value::Boolean(a >= b); break;
    default: out = Value::Boolean(a == b); break;
  }
  return true;
}

// The same, on the command's own operands.
[[gnu::always_inline]] inline bool RunIntCommand(const BodyPlan::IntCommand& k, Value& out) {
  return RunIntCommand(k, *k.x.read, *k.y.read, out);
}

// How a step of a plan went: not run (it must run the usual way), run (its
// value is the statement's), or run to the end of the body.
enum class StepEnd : uint8_t { kUsual, kNext, kEnd };

// OP X Y, as it runs in place.
[[gnu::always_inline]] inline StepEnd IntOpStep(Env& env, const BodyPlan::Step& s, Value& out) {
  if (env.Depth() + 1 >= FRAMES_MAX || env.TickCount() <= 1 || !RunIntCommand(s.command, out))
    return StepEnd::kUsual;
  env.SpendTicks(1);
  return StepEnd::kNext;
}

// Whether `if` and `return` of a kIfReturn step mean the builtins.
[[gnu::always_inline]] inline bool IfReturnMeans(const BodyPlan::Step& s) {
  const Value* f = s.head->found;
  const Value* r = s.ret->found;
  return f && f->kind() == Kind::Proc && f->as<Proc>()->fn == if_ && r && r->kind() == Kind::Proc &&
         r->as<Proc>()->fn == ret;
}

// if [OP X Y] {return V}, as IfStatement and ReturnAtOnce run it: nothing
// when the condition is false, and the return's effect when it is true.
[[gnu::always_inline]] inline StepEnd IfReturnStep(Env& env, const BodyPlan::Step& s, Result& end) {
  if (!IfReturnMeans(s) || env.Depth() + 3 >= FRAMES_MAX || env.TickCount() <= 3 || env.StackLow())
    return StepEnd::kUsual;
  Value cond;
  if (!RunIntCommand(s.command, cond)) return StepEnd::kUsual;
  if (!cond.boolean()) {
    env.SpendTicks(2);
    return StepEnd::kNext;
  }
  env.SpendTicks(3);
  Value v;
  if (s.returns) {
    if (const Value* given = *s.value.read) v = *given;
  }
  Effect e = Effect::Return(v);
  end = {std::move(v), std::move(e)};
  return StepEnd::kEnd;
}

// What the first step of a procedure does, seen by its caller.
enum class FirstStep : uint8_t {
  kUnknown,  // the call must run it
  kNext,     // it gives none and the body goes on: the call starts at the second
  kReturn,   // it returns
};

// The call of a LetCallStep, of a procedure whose plan `p` decides from the
// arguments whether its first step returns: the step is run from here, with
// the frames of the call not pushed yet, which nothing it does can tell, and
// with the arguments in place of the parameters it reads. When it returns,
// the call is not made at all: its frames would bind the arguments and "0"
// and be gone again before anything could read them, and the value is bound
// and left in `out`. The guards of the step `s` have passed; nothing is run
// when the step's own would fail.
[[gnu::always_inline]] inline FirstStep Decide(Env& env, const BodyPlan::Step& s, const BodyPlan& p,
                                               const Value* given, Value& out) {
  const BodyPlan::Step& first = p.steps[0];
  // The usual way's frames: those of the call (4), then of `if` and of its
  // condition's bracket and command; its steps: the call's and those of
  // `if`, the condition and `return`.
  if (env.Depth() + 7 >= FRAMES_MAX || env.TickCount() <= s.steps + 3 || env.StackLow() ||
      !IfReturnMeans(first))
    return FirstStep::kUnknown;
  const Value* x = p.fromX < 0 ? *first.command.x.read : &given[p.fromX];
  const Value* y = p.fromY < 0 ? *first.command.y.read : &given[p.fromY];
  Value cond;
  if (!RunIntCommand(first.command, x, y, cond)) return FirstStep::kUnknown;
  if (!cond.boolean()) {
    env.SpendTicks(2);
    return FirstStep::kNext;
  }
  env.SpendTicks(s.steps + 3);
  if (first.returns) {
    const Value* v = p.fromValue < 0 ? *first.value.read : &given[p.fromValue];
    if (v) out = *v;
  }
  env.DefineTop(s.bound, out);
  return FirstStep::kReturn;
}

// let NAME [P A...], as StoreCallStatement runs it.
// `b` and `i`: the body and the statement's place in it, for tracing a failure.
[[gnu::always_inline]] inline StepEnd LetCallStep(Env& env, const BodyPlan::Step& s, Value& out,
                                                  Result& end, const Block* b, size_t i) {
  const Value* f = s.head->found;
  const Value* g = s.callee->found;
  if (!f || f->kind() != Kind::Proc || f->as<Proc>()->inlineOp != kLet || !g ||
      g->kind() != Kind::Defined || env.Depth() + s.reach >= FRAMES_MAX ||
      env.TickCount() <= s.steps)
    return StepEnd::kUsual;
  // A call that binds its arguments the simple way (CallDefined does the rest).
  const Defined* d = g->as<Defined>();
  if (!d->ordinaryNames || !d->distinctNames || s.nargs < d->params.size()) return StepEnd::kUsual;
  // The brackets run no code: they can run before the frames are pushed.
  Value given[BodyPlan::kMaxArgs];
  for (size_t i = 0; i < s.nargs; ++i) {
    if (s.brackets >> i & 1u) {
      if (!RunIntCommand(s.argCommand[i], given[i])) return StepEnd::kUsual;
    } else if (const Value* v = *s.arg[i].read) {
      given[i] = *v;
    }
  }
  FirstStep first = FirstStep::kUnknown;
  if (const BodyPlan* p = d->plan; p && p->decides) {
    first = Decide(env, s, *p, given, out);
    if (first == FirstStep::kReturn) return StepEnd::kNext;
  }
  env.SpendTicks(s.steps);
  Value callee = *g;  // held: the call may rebind the name
  // The frames of `let`, of the bracket and its command, and the
  // procedure's, as CallDefined binds it.
  env.PushFrames(4);
  const ArgSpan args(given, s.nargs);
  env.BindFreshCall(d->paramSyms, args, d->nameValue);
  Result r = RunBody(env, d, args, first == FirstStep::kNext ? 1 : 0);
  env.PopFrames(4);
  if (r.effect.flow == FailFlow) [[unlikely]] {
    TraceCall(env, r.effect.value, d->nameValue);
    end = EndBlock(env, {Value(), std::move(r.effect)});
    TraceLeaving(env, end, b, i);
    return StepEnd::kEnd;
  }
  // A return ends the call with its value; a break only the body.
  out = r.effect.flow == ReturnFlow ? std::move(r.effect.value) : std::move(r.value);
  env.DefineTop(s.bound, out);
  return StepEnd::kNext;
}

// RunStatement, for a step that did not run.
[[gnu::noinline]] bool UsualStatement(Env& env, const Value& s, ArgSpan args, Result& r) {
  return RunStatement(env, s, args, r);
}

// The statements of a procedure's body by its plan, from the `from`-th on
// (1 when the caller has run the first one, which gave none).
[[gnu::always_inline]] inline Result RunPlan(Env& env, const Block* b, const BodyPlan& plan,
                                             ArgSpan args, size_t from) {
  const size_t n = plan.steps.size();
  if (from) {
    if (n == 1) return {};
    env.SetResult(Value());
  }
  // Each statement's value, moved on to RESULT; the body's result once a
  // statement ends it.
  Value v;
  Result end;
  for (size_t i = from;; ++i) {
    const BodyPlan::Step& s = plan.steps[i];
    StepEnd e = StepEnd::kUsual;
    switch (s.kind) {
      case BodyPlan::kIntOp: e = IntOpStep(env, s, v); break;
      case BodyPlan::kIfReturn: e = IfReturnStep(env, s, end); break;
      case BodyPlan::kLetCall: e = LetCallStep(env, s, v, end, b, i); break;
      case BodyPlan::kUsual: break;
    }
    if (e == StepEnd::kEnd) return end;
    if (e == StepEnd::kUsual) {
      if (UsualStatement(env, b->stmts[i], args, end)) {
        TraceLeaving(env, end, b, i);
        return end;
      }
      v = std::move(end.value);
    }
    // The frame goes once the last statement has run: no one reads its
    // RESULT.
    if (i + 1 == n) return v;
    env.SetResult(std::move(v));
  }
}

// The body of a procedure, in its frame, its arguments bound.
Result RunBody(Env& env, const Defined* d, ArgSpan args, size_t from) {
  if (env.StackLow()) return Overflowed();
  const Block* b = d->body.as<Block>();
  if (!d->planned) [[unlikely]] {
    d->planned = true;  // first: making the plan may run out of memory
    d->plan = MakePlan(env, d);
  }
  if (d->plan) return RunPlan(env, b, *d->plan, args, from);
  return RunStatementsFrom(env, b, args, 0);
}

// A block of a loop starts: arguments a `let` of the block before may have
// bound over are bound again for it.
[[gnu::always_inline]] inline void NewBlock(ArgsState& bound) {
  if (bound == kArgsStale) bound = kArgsUnbound;
}

// A statement of a loop's block that runs in place, its value left in `out`
// (and not yet in RESULT), as PassInPlace below.
[[gnu::always_inline]] inline bool StepInPlace(Env& env, const Command* c, ArgSpan args,
                                               ArgsState& bound, Value& out) {
  if (bound == kArgsUnbound) {
    env.BindArgs(args);
    bound = kArgsBound;
  }
  const uint8_t op = RunInPlace(env, c, 1, out);
  if (op == kNoInline) return false;
  if (op == kLet) bound = kArgsStale;
  return true;
}

// A pass of a loop's block of one statement `c`, in the loop's frame, when
// the statement runs in place: its value is left in `out`. The block's
// arguments are bound first unless `bound` says they still are, as they are
// until something else than a statement run in place (or a `let`, which may
// bind "1" or "argc") runs in the frame. False, with at most the arguments
// bound, when the block must be evaluated.
[[gnu::always_inline]] inline bool PassInPlace(Env& env, const Command* c, ArgSpan args,
                                               ArgsState& bound, Value& out) {
  if (!StepInPlace(env, c, args, bound, out)) return false;
  env.SetResult(out);
  return true;
}

// Passes the value of a loop block's statement on to RESULT; the last
// statement's is left in `out` too.
[[gnu::always_inline]] inline void KeepResult(Env& env, Value&& v, bool last, Value& out) {
  if (!last) {
    env.SetResult(std::move(v));
    return;
  }
  env.SetResult(v);
  out = std::move(v);
}

// Whether every frame and step that a pass of `n` statements run from their
// caches could need fits (nothing run in place changes the depth).
[[gnu::always_inline]] inline bool PassFits(Env& env, size_t n) {
  const bool framesFit = env.Depth() + 1 + kMostReach < FRAMES_MAX;
  return framesFit && static_cast<uint64_t>(env.TickCount()) > (n + 1) * kMostSteps;
}

// Runs a statement of a loop's block from the cache of its command `c` for
// what its name means, without the frame and step checks (PassFits made
// them), the block's arguments bound first unless `bound` says they still
// are; its steps are added to `steps` and left for the caller to count.
// False, with at most the arguments bound, when it must be run otherwise.
[[gnu::always_inline]] inline bool RunCachedStatement(Env& env, const Command* c, ArgSpan args,
                                                      ArgsState& bound, int64_t& steps,
                                                      Value& out) {
  const CommandCache* k = c->cache;
  if (!k || !Means(c, k) || k->most == 0) return false;
  if (bound == kArgsUnbound) {
    env.BindArgs(args);
    bound = kArgsBound;
  }
  if (!k->run(env, *k, out)) return false;
  steps += k->steps;
  if (k->op == kLet) bound = kArgsStale;
  return true;
}

// Runs the statements of a loop's block from the i-th on, those whose
// commands have caches for what their names mean, without the frame and
// step checks of each one (PassFits made them for all); gives the number
// run, their steps added to `steps` and left for the caller to count, and
// the last statement's value, when it ran, in `out`.
[[gnu::always_inline]] inline size_t RunCachedStatements(Env& env, const Block* b, ArgSpan args,
                                                         ArgsState& bound, size_t i, int64_t& steps,
                                                         Value& out) {
  const size_t n = b->stmts.size();
  for (; i < n; ++i) {
    const Value& s = b->stmts[i];
    if (s.kind() != Kind::Command) break;
    Value v;
    if (!RunCachedStatement(env, s.as<Command>(), args, bound, steps, v)) break;
    KeepResult(env, std::move(v), i + 1 == n, out);
  }
  return i;
}

// A pass of a loop's block, from the i-th statement on, as far as the
// statements run in place: gives the number that did, the last one's value
// in `out`; FinishBlock runs the rest.
[[gnu::noinline]] size_t PassFrom(Env& env, const Block* b, ArgSpan args, ArgsState& bound,
                                  size_t i, Value& out) {
  // Bound first: the statements that do not run in place need them too.
  if (bound == kArgsUnbound) {
    env.BindArgs(args);
    bound = kArgsBound;
  }
  const size_t n = b->stmts.size();
  for (; i < n; ++i) {
    const Value& s = b->stmts[i];
    Value v;
    if (s.kind() != Kind::Command || !StepInPlace(env, s.as<Command>(), args, bound, v)) return i;
    KeepResult(env, std::move(v), i + 1 == n, out);
  }
  return n;
}

// A pass of a loop's block of several statements, in the loop's frame, as
// far as they run in place: gives the number that did, the last one's value
// in `out`; FinishBlock runs the rest.
[[gnu::noinline]] size_t PassStatements(Env& env, const Block* b, ArgSpan args, ArgsState& bound,
                                        Value& out) {
  size_t i = 0;
  if (PassFits(env, b->stmts.size())) {
    int64_t steps = 0;
    i = RunCachedStatements(env, b, args, bound, 0, steps, out);
    env.SpendTicks(steps);
    if (i == b->stmts.size()) return i;
  }
  return PassFrom(env, b, args, bound, i, out);
}

// The rest of a pass of a loop's block, from the k-th statement on, which
// did not run in place, the block's arguments bound.
[[gnu::noinline]] Result FinishBlock(Env& env, const Block* b, ArgSpan args, size_t k) {
  Result r = EvalStatement(env, b->stmts[k], args);
  if (r.effect.flow != NormalFlow) [[unlikely]] {
    r = EndBlock(env, std::move(r));
    TraceLeaving(env, r, b, k);
    return r;
  }
  env.SetResult(r.value);
  if (k + 1 == b->stmts.size()) return r;
  return RunStatementsFrom(env, b, args, k + 1);
}

}  // namespace

// Every pass runs at the same native depth: the stack is as low in each as
// in the first, and past its limit the block is evaluated, and fails.
BlockPasses::BlockPasses(Env& env, const Block* b, ArgSpan args, bool rebind)
    : env_(env),
      block_(b),
      args_(args),
      sole_(env.StackLow() ? nullptr : SoleCommand(b)),
      rebind_(rebind) {}

bool BlockPasses::Run(Result& r) {
  if (rebind_ || bound_ == kArgsStale) bound_ = kArgsUnbound;
  Value v;
  if (sole_ && PassInPlace(env_, sole_, args_, bound_, v)) [[likely]]
    return true;
  bound_ = kArgsUnbound;
  r = EvalBlock(env_, block_, args_);
  return r.effect.flow == NormalFlow;
}

// Block: binds the arguments in the top frame and runs the statements.
Result EvalBlock(Env& env, const Block* b, ArgSpan args) {
  if (env.StackLow()) return Overflowed();
  env.BindArgs(args);
  return RunStatementsFrom(env, b, args, 0);
}

// Passes of a loop's body in a row whose statements do not all run in place,
// after which the loop stops trying.
constexpr int kMisses = 64;

namespace {

// How a pass of `while` run by FusedPass ended.
enum class PassEnd { kMissed, kNext, kFalse, kEffect };

// A pass of `while` whose condition is one command, with the condition and
// the body's statements run from their caches (PassFits making the frame
// and step checks for all of them) as far as they go, and the rest of the
// body as RunWhile runs it: kNext with the body's value in `last`, or kFalse
// once the condition is false, or kEffect with the body's result in `r`.
// kMissed, with at most the arguments bound, when the condition has to be
// run the usual way.
[[gnu::always_inline]] inline PassEnd FusedPass(Env& env, const Command* test, const Block* body,
                                                ArgSpan args, ArgsState& bound, int& misses,
                                                Value& last, Result& r) {
  const size_t n = body->stmts.size();
  if (!PassFits(env, n + 1)) return PassEnd::kMissed;
  int64_t steps = 0;
  Value v;
  NewBlock(bound);
  if (!RunCachedStatement(env, test, args, bound, steps, v)) return PassEnd::kMissed;
  const bool go = v.kind() == Kind::Bool ? v.boolean() : ValToBool(v);
  env.SetResult(std::move(v));
  if (!go) {
    env.SpendTicks(steps);
    return PassEnd::kFalse;
  }
  Value w;
  NewBlock(bound);
  const size_t i = RunCachedStatements(env, body, args, bound, 0, steps, w);
  env.SpendTicks(steps);
  if (i < n) {
    const size_t j = PassFrom(env, body, args, bound, i, w);
    if (j < n) {
      // A body whose statements keep stopping before the end is evaluated
      // from then on.
      ++misses;
      r = FinishBlock(env, body, args, j);
      bound = kArgsUnbound;
      if (r.effect.flow != NormalFlow) return PassEnd::kEffect;
      last = std::move(r.value);
      return PassEnd::kNext;
    }
  }
  misses = 0;
  last = std::move(w);
  return PassEnd::kNext;
}

}  // namespace

Result RunWhile(Env& env, const Block* condition, const Block* body, ArgSpan args) {
  // The value of the last pass through the body (which ended without an
  // effect, or the loop would have ended there), returned when the condition
  // turns false.
  Value lastValue;
  // Passes run at the same native depth: the stack is as low in each as in
  // the first. Past its limit every block is evaluated, and fails.
  const bool inPlace = !env.StackLow();
  const Command* test = inPlace ? SoleCommand(condition) : nullptr;
  const Command* step = inPlace ? SoleCommand(body) : nullptr;
  bool steps = inPlace && !step;
  int misses = 0;
  ArgsState bound = kArgsUnbound;
  Result ended;
  for (;;) {
    if (test && misses < kMisses) [[likely]] {
      switch (FusedPass(env, test, body, args, bound, misses, lastValue, ended)) {
        case PassEnd::kNext: continue;
        case PassEnd::kFalse: return lastValue;
        case PassEnd::kEffect: return ended;
        case PassEnd::kMissed: break;
      }
    }
    Value v;
    NewBlock(bound);
    if (test && PassInPlace(env, test, args, bound, v)) [[likely]] {
      if (!(v.kind() == Kind::Bool ? v.boolean() : ValToBool(v))) return lastValue;
    } else {
      Result cond = EvalBlock(env, condition, args);
      bound = kArgsUnbound;
      // The condition's value is judged before its effect.
      const bool go =
          cond.value.kind() == Kind::Bool ? cond.value.boolean() : ValToBool(cond.value);
      if (!go) return lastValue;
      if (cond.effect.flow != NormalFlow) return cond;
    }
    Value w;
    Result pass;
    NewBlock(bound);
    if (step) {
      if (PassInPlace(env, step, args, bound, w)) [[likely]] {
        lastValue = std::move(w);
        continue;
      }
      pass = EvalBlock(env, body, args);
    } else if (steps) {
      // A body whose statements keep stopping before the end is evaluated
      // from then on.
      const size_t k = PassStatements(env, body, args, bound, w);
      if (k == body->stmts.size()) [[likely]] {
        misses = 0;
        lastValue = std::move(w);
        continue;
      }
      if (++misses >= kMisses) steps = false;
      pass = FinishBlock(env, body, args, k);
    } else {
      pass = EvalBlock(env, body, args);
    }
    bound = kArgsUnbound;
    if (pass.effect.flow != NormalFlow) return pass;
    lastValue = std::move(pass.value);
  }
}

// The statements of a block as they come, run as RunStatementsFrom runs them. The
// last one's result is only known to be the last when the source runs dry,
// so every result is kept until the next one replaces it.
Result EvalStatements(Env& env, StatementSource& source, ArgSpan args) {
  if (env.StackLow()) return Overflowed();
  env.BindArgs(args);
  Value result;
  // Between two statements nothing is running: the names no longer used
  // can go.
  for (Value s = source.Next(); !s.isNil(); env.BetweenStatements(), s = source.Next()) {
    Value v;
    if (InlineStatement(env, s, v)) {
      env.SetResult(v);
      result = std::move(v);
      continue;
    }
    Result r = EvalStatement(env, s, args);
    if (r.effect.flow != NormalFlow) [[unlikely]] {
      r = EndBlock(env, std::move(r));
      if (r.effect.flow == FailFlow) TraceTop(env, r.effect.value, source.Where());
      return r;
    }
    env.SetResult(r.value);
    result = std::move(r.value);
  }
  return result;
}

namespace {

[[gnu::noinline]] Result EvalDynamicCommand(Env& env, const Command* c, ArgSpan args) {
  Result r = Eval(env, c->order, {});
  if (!r.ok() || r.value.isNil()) return r;
  bool stopped = false;
  Symbol* name = env.FindNameOf(r.value, stopped);  // a name never interned is bound nowhere
  if (stopped) return env.Stopped();
  const Value* found = name ? env.Find(name) : nullptr;
  if (!found || found->isNil()) return NilOrder(name ? std::string(name->name) : ToString(r.value));
  return EvalCommandWith(env, c, *found, args);
}

// The general case. The callee is held: evaluating the parameters may rebind
// its name, and a procedure may rebind its own name while it runs.
[[gnu::always_inline]] inline Result EvalCommandWith(Env& env, const Command* c, Value callee,
                                                     ArgSpan args) {
  if (!env.PushFrame()) [[unlikely]]
    return CommandOverflow(env);
  ArgBuffer out(c->params().size());
  if (c->plainParams) {
    AddPlainParams(env, c, out);
  } else {
    Result failure;
    if (!EvalParams(env, c, args, out, failure)) {
      env.Pop();
      return failure;
    }
  }
  PopOnExit pop{env};
  switch (callee.kind()) {
    case Kind::Proc: return CallProc(env, callee.as<Proc>(), out.span());
    case Kind::Defined: return CallDefined(env, callee.as<Defined>(), out.span());
    default: return Eval(env, callee, out.span());
  }
}

Result EvalEvaluation(Env& env, const Command* c, ArgSpan args) {
  if (NamesDefined(c) && env.Depth() + 3 < FRAMES_MAX && env.TickCount() > 1)
    return BracketCall(env, c, *c->orderSym->found, args);
  if (!env.PushFrame()) [[unlikely]]
    return EvaluationOverflow(env);
  PopOnExit pop{env};
  return EvalCommand(env, c, args);
}

// A getter of a getter looks up the name its inner getter gives. Chains are
// as deep as the parser nests, so they are walked in a loop: down to the
// innermost key, then one lookup per level on the way out.
Result EvalGetter(Env& env, const Getter* g) {
  if (g->sym) return env.Lookup(g->sym);
  size_t lookups = 1;  // the names still to look up, outermost last
  const Getter* inner = g;
  while (inner->key.kind() == Kind::Getter && !inner->key.as<Getter>()->sym) {
    inner = inner->key.as<Getter>();
    ++lookups;
  }
  Result k = Eval(env, inner->key, {});
  for (; lookups > 0; --lookups) {
    if (!k.ok() || k.value.isNil()) return k;
    bool stopped = false;
    Symbol* name = env.FindNameOf(k.value, stopped);  // a name never interned is bound nowhere
    if (stopped) return env.Stopped();
    k = name ? env.Lookup(name) : Value();
  }
  return k;
}

// List: evaluates the elements into a new list; lazy kinds stay as they are.
Result EvalList(Env& env, const List* l, ArgSpan args) {
  if (env.StackLow()) return Overflowed();
  std::vector<Value> items;
  items.reserve(l->size());
  for (size_t i = 0; i < l->size(); ++i) {
    // Copy the element: evaluating it may write the slot.
    Value e = l->at(i);
    if (e.isLazy()) {
      items.push_back(std::move(e));
      continue;
    }
    Result r = Eval(env, e, args);
    if (!r.ok()) return r;
    items.push_back(std::move(r.value));
  }
  return MakeList(std::move(items));
}

// Defined: a procedure call in a frame of its own.
[[gnu::always_inline]] inline Result CallDefined(Env& env, const Defined* d, ArgSpan args) {
  if (!env.PushFrame()) [[unlikely]]
    return CommandOverflow(env);
  if (args.size() < d->params.size()) {
    Result r = env.FailString("Not enough arguments");
    env.Pop();
    return r;
  }
  if (!d->named && !env.NameParameters(d)) [[unlikely]] {
    env.Pop();
    return env.Stopped();
  }
  env.BindCall(d->paramSyms, args, d->nameValue);
  Result r = d->ordinaryNames && env.BindFreshArgs(args)
                 ? RunBody(env, d, args)
                 : EvalBlock(env, d->body.as<Block>(), args);
  env.Pop();
  if (r.effect.flow < ReturnFlow) return {std::move(r.value), {}};
  if (r.effect.flow == ReturnFlow) return {std::move(r.effect.value), {}};
  TraceCall(env, r.effect.value, d->nameValue);
  return r;
}

// Rescue: runs a rescuer's block in a frame of its own, with the depth limit
// lifted to the higher one.
Result RunRescue(Env& env, const Rescue* rescue, ArgSpan args) {
  (void)env.Push();
  env.Rescuing = true;
  (void)env.Printi("Rescuing.\n");
  Result r = EvalBlock(env, rescue->block.as<Block>(), args);
  env.Rescuing = false;
  env.Pop();
  return r;
}

// An overload hands the call to the target stored under the arguments'
// signature. A target that is itself an overload gets the same arguments, so
// it is looked up under the same signature: such a chain is followed here in
// a loop, taking no native stack however long it is, and a chain that comes
// back to an overload it has passed would never end, so it fails as a
// recursion without end does. The cycle is found by Brent's method: `mark`
// is the overload reached after a power of two of steps, compared with each
// one reached after it, which costs nothing when the first target is not an
// overload.
Result CallOverload(Env& env, const Overload* o, ArgSpan args) {
  std::string sig;
  for (const Value& a : args) {
    sig += '_';
    sig += TypeName(a);
  }
  const Overload* mark = o;
  size_t steps = 0, span = 1;
  for (;;) {
    auto it = o->table.find(sig);
    if (it == o->table.end()) return env.FailString("No overload defined for signature: " + sig);
    const Value& target = it->second;
    if (target.isNil()) return env.FailString("No overload target for signature: " + sig);
    if (target.kind() != Kind::Overload) {
      Value held = target;  // running the target may replace the entry
      return Eval(env, held, args);
    }
    o = target.as<Overload>();
    if (o == mark) return {Value(), env.Fail(env.OverflowError())};
    if (++steps == span) {
      mark = o;
      span *= 2;
      steps = 0;
    }
  }
}

}  // namespace

uint8_t InlineOpOf(NativeFn fn) {
  static constexpr struct {
    NativeFn fn;
    InlineOp op;
  } kOps[] = {
      {iadd, kIadd}, {isub, kIsub}, {imul, kImul}, {ilt, kIlt},   {ile, kIle},   {igt, kIgt},
      {ige, kIge},   {ieq, kIeq},   {inc, kInc},   {dec, kDec},   {set, kSet},   {let, kLet},
      {lget, kLget}, {llen, kLlen}, {slen, kSlen}, {sget, kSget}, {lset, kLset}, {mget, kMget},
      {mset, kMset}, {sadd, kSadd}, {ladd, kLadd}, {str, kStr},
  };
  for (const auto& e : kOps)
    if (e.fn == fn) return e.op;
  return kNoInline;
}

Result Eval(Env& env, const Value& v, ArgSpan args) {
  switch (v.kind()) {
    case Kind::Command: return EvalCommand(env, v.as<Command>(), args);
    case Kind::Evaluation: return EvalEvaluation(env, v.as<Command>(), args);
    case Kind::Getter: return EvalGetter(env, v.as<Getter>());
    case Kind::Block: return EvalBlock(env, v.as<Block>(), args);
    case Kind::Defined: return CallDefined(env, v.as<Defined>(), args);
    case Kind::Proc: return CallProc(env, v.as<Proc>(), args);
    case Kind::List: return EvalList(env, v.as<List>(), args);
    case Kind::Rescue: return RunRescue(env, v.as<Rescue>(), args);
    case Kind::Overload: return CallOverload(env, v.as<Overload>(), args);
    case Kind::Comment:
    case Kind::Nil:
    case Kind::Unbound: return {};
    default: return v;  // Bool, Int, the texts, Map, Error evaluate to themselves
  }
}

}  // namespace quelm
