// Evaluation: how each kind of value runs.
#include <new>
#include <string>
#include <vector>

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

// One statement of a block.
inline Result EvalStatement(Env& env, const Value& s, ArgSpan args) {
  if (s.kind() == Kind::Command) return EvalCommand(env, s.as<Command>(), args);
  return Eval(env, s, args);
}

// What ends a block early: a break ends this block only (its value becomes
// the block's plain result); a failure is offered to the rescuer of the top
// frame; a return travels on to the procedure call.
Result EndBlock(Env& env, Result r) {
  if (r.effect.flow == BreakFlow) return {std::move(r.effect.value), {}};
  if (r.effect.flow == FailFlow) return env.Rescue(std::move(r.value), std::move(r.effect));
  return r;
}

}  // namespace

// Block: binds the arguments in the top frame and runs the statements.
Result EvalBlock(Env& env, const Block* b, ArgSpan args) {
  if (env.StackLow()) return Overflowed();
  env.BindArgs(args);
  const size_t n = b->stmts.size();
  if (n == 0) return {};
  for (size_t i = 0; i + 1 < n; ++i) {
    Result r = EvalStatement(env, b->stmts[i], args);
    if (r.effect.flow != NormalFlow) [[unlikely]]
      return EndBlock(env, std::move(r));
    env.SetResult(std::move(r.value));
  }
  Result r = EvalStatement(env, b->stmts[n - 1], args);
  if (r.effect.flow != NormalFlow) [[unlikely]]
    return EndBlock(env, std::move(r));
  env.SetResult(r.value);
  return r;
}

namespace {

// Command: look the order's name up, push a frame, evaluate the parameters
// (blocks and the other lazy kinds stay as they are), call.
Result EvalCommandWith(Env& env, const Command* c, Value callee, ArgSpan args);
Result CallDefined(Env& env, const Defined* d, ArgSpan args);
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

[[gnu::noinline]] Result NilOrder(const Symbol* name) {
  return {Value(), Effect::Fail(ErrorFromString("Cannot evaluate nil order: " + name->name))};
}

// The frame pushed for a command overflowed: record it where the command
// runs, drop the frame, and offer the failure to the rescuer.
[[gnu::noinline]] Result CommandOverflow(Env& env, Value overflow) {
  Effect e = env.Fail(std::move(overflow));
  env.Pop();
  return env.Rescue(Value(), std::move(e));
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

[[gnu::always_inline]] inline Result EvalCommand(Env& env, const Command* c, ArgSpan args) {
  if (!env.Tick()) [[unlikely]]
    return Stopped(env);
  Symbol* name = c->orderSym;
  if (!name) [[unlikely]]
    return EvalDynamicCommand(env, c, args);
  const Value* found = env.Find(name);
  if (!found || found->isNil()) [[unlikely]]
    return NilOrder(name);
  // The common case: a builtin with parameters that run no code. Nothing can
  // rebind the name before the call, and a builtin's function outlives any
  // rebinding during it, so the callee needs no reference of its own.
  if (c->plainParams && found->kind() == Kind::Proc && found->as<Proc>()->fn) {
    NativeFn fn = found->as<Proc>()->fn;
    Value overflow = env.Push();
    if (!overflow.isNil()) [[unlikely]]
      return CommandOverflow(env, std::move(overflow));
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

[[gnu::noinline]] Result EvalDynamicCommand(Env& env, const Command* c, ArgSpan args) {
  Result r = Eval(env, c->order, {});
  if (!r.ok() || r.value.isNil()) return r;
  Symbol* name = env.syms.NameOf(r.value);
  const Value* found = env.Find(name);
  if (!found || found->isNil()) return NilOrder(name);
  return EvalCommandWith(env, c, *found, args);
}

// The general case. The callee is held: evaluating the parameters may rebind
// its name, and a procedure may rebind its own name while it runs.
Result EvalCommandWith(Env& env, const Command* c, Value callee, ArgSpan args) {
  Value overflow = env.Push();
  if (!overflow.isNil()) [[unlikely]]
    return CommandOverflow(env, std::move(overflow));
  ArgBuffer out(c->params().size());
  if (c->plainParams) {
    AddPlainParams(env, c, out);
  } else {
    for (const Value& p : c->params()) {
      if (p.kind() <= Kind::Type || p.isLazy()) {
        out.Add(p);
        continue;
      }
      if (p.kind() == Kind::Getter && p.as<Getter>()->sym) {
        const Value* v = env.Find(p.as<Getter>()->sym);
        out.Add(v ? *v : Value());
        continue;
      }
      Result r = p.kind() == Kind::Evaluation ? EvalEvaluation(env, p.as<Command>(), args)
                                              : Eval(env, p, args);
      if (!r.ok()) [[unlikely]] {
        env.Pop();
        return {Value(), std::move(r.effect)};
      }
      out.Add(std::move(r.value));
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
  Value overflow = env.Push();
  if (!overflow.isNil()) [[unlikely]] {
    Effect e = env.Fail(std::move(overflow));
    env.Pop();
    return {Value(), std::move(e)};
  }
  PopOnExit pop{env};
  return EvalCommand(env, c, args);
}

Result EvalGetter(Env& env, const Getter* g) {
  if (g->sym) return env.Lookup(g->sym);
  Result k = Eval(env, g->key, {});
  if (!k.ok() || k.value.isNil()) return k;
  return env.Lookup(env.syms.NameOf(k.value));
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
Result CallDefined(Env& env, const Defined* d, ArgSpan args) {
  Value overflow = env.Push();
  if (!overflow.isNil()) [[unlikely]] {
    Effect e = env.Fail(std::move(overflow));
    env.Pop();
    return env.Rescue(Value(), std::move(e));
  }
  if (args.size() < d->params.size()) {
    Result r = env.FailString("Not enough arguments");
    env.Pop();
    return r;
  }
  for (size_t i = 0; i < d->paramSyms.size(); ++i) env.DefineTop(d->paramSyms[i], args[i]);
  env.DefineTop(env.syms.zero, d->nameValue);
  Result r = EvalBlock(env, d->body.as<Block>(), args);
  env.Pop();
  if (r.effect.flow < ReturnFlow) return {std::move(r.value), {}};
  if (r.effect.flow == ReturnFlow) return {std::move(r.effect.value), {}};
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

Result CallOverload(Env& env, const Overload* o, ArgSpan args) {
  std::string sig;
  for (const Value& a : args) {
    sig += '_';
    sig += TypeName(a);
  }
  auto it = o->table.find(sig);
  if (it == o->table.end()) return env.FailString("No overload defined for signature: " + sig);
  if (it->second.isNil()) return env.FailString("No overload target for signature: " + sig);
  Value target = it->second;
  return Eval(env, target, args);
}

}  // namespace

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
