// The reference evaluator (see reference.h): a plain tree walker. Each
// function is one evaluation rule; nothing is cached, nothing is run in place,
// every frame the rules push is pushed and popped one at a time.
#include "reference.h"

#include "convert.h"

#include <string>
#include <utility>
#include <vector>

namespace quelm::reference {

namespace {

// A failure returned, not recorded on any frame.
Result Failure(Value err) { return {Value(), Effect::Fail(std::move(err))}; }

// The native stack is nearly used up: the overflow failure, returned.
Result StackOverflow(Env& env) { return Failure(env.OverflowError()); }

// A frame that overflowed for a command or a procedure call: the failure is
// recorded where the command runs, the frame popped, and the failure offered
// to the rescuer of the frame then on top.
Result CallOverflow(Env& env) {
  Effect e = env.Fail(env.OverflowError());
  env.Pop();
  return env.Rescue(Value(), std::move(e));
}

// What ends a block early: a break ends this block only, its value becoming
// the block's plain result; a failure is offered to the rescuer of the top
// frame; a return travels on.
Result EndBlock(Env& env, Result r) {
  if (r.effect.flow == BreakFlow) return {std::move(r.effect.value), {}};
  if (r.effect.flow == FailFlow) return env.Rescue(std::move(r.value), std::move(r.effect));
  return r;
}

// The statements of a block, its arguments bound: RESULT bound after each
// statement that ends normally, the first that does not ending the block.
Result RunStatements(Env& env, const Block* b, ArgSpan args) {
  const std::vector<Value>& stmts = b->stmts;
  Result r;
  for (size_t i = 0; i < stmts.size(); ++i) {
    r = reference::Eval(env, stmts[i], args);
    if (!r.ok()) {
      r = EndBlock(env, std::move(r));
      if (r.effect.flow == FailFlow) TraceStatement(env, r.effect.value, b->where.get(), i);
      return r;
    }
    env.SetResult(r.value);
  }
  return r;
}

// The failure of a command whose order names nothing, or nil.
Result NilOrder(std::string_view name) {
  return Failure(ErrorFromString("Cannot evaluate nil order: " + std::string(name)));
}

// Command: the order's printed form is the name; the value it names is
// called in a frame of its own with the evaluated parameters (blocks and the
// other lazy kinds handed over as they are). A name never interned is bound
// nowhere.
Result EvalCommand(Env& env, const Command* c, ArgSpan args) {
  if (!env.Tick()) return env.Stopped();
  Result order = reference::Eval(env, c->order, {});
  if (!order.ok() || order.value.isNil()) return order;
  bool stopped = false;
  Symbol* name = env.FindNameOf(order.value, stopped);
  if (stopped) return env.Stopped();
  const Value* found = name ? env.Find(name) : nullptr;
  if (!found || found->isNil()) return NilOrder(name ? name->name : ToString(order.value));
  // Held: the parameters, or the call itself, may rebind the name.
  Value callee = *found;
  if (!env.PushFrame()) return CallOverflow(env);
  std::vector<Value> given;
  given.reserve(c->params().size());
  for (const Value& p : c->params()) {
    if (p.isLazy()) {
      given.push_back(p);
      continue;
    }
    Result r = reference::Eval(env, p, args);
    if (!r.ok()) {
      env.Pop();
      return {Value(), std::move(r.effect)};
    }
    given.push_back(std::move(r.value));
  }
  Result r = reference::Eval(env, callee, ArgSpan(given));
  env.Pop();
  return r;
}

// Evaluation: a bracketed command, in a frame of its own. An overflow is
// recorded and returned, not offered to a rescuer.
Result EvalEvaluation(Env& env, const Command* c, ArgSpan args) {
  if (!env.PushFrame()) {
    Effect e = env.Fail(env.OverflowError());
    env.Pop();
    return {Value(), std::move(e)};
  }
  Result r = EvalCommand(env, c, args);
  env.Pop();
  return r;
}

// Getter: the printed form of the key's value names the variable read. A
// getter of a getter looks up the name its inner one gives; chains are as
// deep as the parser nests, so they are walked in a loop, down to the
// innermost key and then one lookup per level on the way out.
Result EvalGetter(Env& env, const Getter* g) {
  size_t lookups = 1;
  while (g->key.kind() == Kind::Getter) {
    g = g->key.as<Getter>();
    ++lookups;
  }
  Result k = reference::Eval(env, g->key, {});
  for (; lookups > 0; --lookups) {
    if (!k.ok() || k.value.isNil()) return k;
    bool stopped = false;
    Symbol* name = env.FindNameOf(k.value, stopped);
    if (stopped) return env.Stopped();
    k = name ? env.Lookup(name) : Value();
  }
  return k;
}

// List: the elements evaluated into a new list; lazy kinds stay as they are.
Result EvalList(Env& env, const List* l, ArgSpan args) {
  if (env.StackLow()) return StackOverflow(env);
  std::vector<Value> items;
  for (size_t i = 0; i < l->size(); ++i) {
    Value e = l->at(i);  // a copy: evaluating it may write the slot
    if (e.isLazy()) {
      items.push_back(std::move(e));
      continue;
    }
    Result r = reference::Eval(env, e, args);
    if (!r.ok()) return r;
    items.push_back(std::move(r.value));
  }
  return MakeList(std::move(items));
}

// Defined: a procedure call. Its frame binds the parameters and "0", then its
// body binds the arguments; a return ends the call with its value.
Result CallDefined(Env& env, const Defined* d, ArgSpan args) {
  if (!env.PushFrame()) return CallOverflow(env);
  if (args.size() < d->params.size()) {
    Result r = env.FailString("Not enough arguments");
    env.Pop();
    return r;
  }
  // `to` may leave the parameters' names to the first call.
  if (!d->named && !env.NameParameters(d)) {
    env.Pop();
    return env.Stopped();
  }
  env.BindCall(d->paramSyms, args, d->nameValue);
  Result r = reference::EvalBlock(env, d->body.as<Block>(), args);
  env.Pop();
  if (r.effect.flow < ReturnFlow) return {std::move(r.value), {}};
  if (r.effect.flow == ReturnFlow) return {std::move(r.effect.value), {}};
  TraceCall(env, r.effect.value, d->nameValue);
  return r;
}

// Rescue: a rescuer's block in a frame of its own, always pushed, with the
// higher depth limit while it runs.
Result RunRescue(Env& env, const Rescue* rescue, ArgSpan args) {
  (void)env.Push();
  env.Rescuing = true;
  (void)env.Printi("Rescuing.\n");
  Result r = reference::EvalBlock(env, rescue->block.as<Block>(), args);
  env.Rescuing = false;
  env.Pop();
  return r;
}

// Overload: the target chosen by the arguments' type names, held (it may
// change the table) while it runs.
Result CallOverload(Env& env, const Overload* o, ArgSpan args) {
  Result failure;
  Value target = ChooseOverload(env, o, args, failure);
  if (target.isNil()) return failure;
  return reference::Eval(env, target, args);
}

// Proc: a builtin, or a command a host registered.
Result CallProc(Env& env, const Proc* p, ArgSpan args) {
  return p->fn ? p->fn(env, args) : p->host->Call(env, args);
}

}  // namespace

Result Eval(Env& env, const Value& v, ArgSpan args) {
  switch (v.kind()) {
    case Kind::Command: return EvalCommand(env, v.as<Command>(), args);
    case Kind::Evaluation: return EvalEvaluation(env, v.as<Command>(), args);
    case Kind::Getter: return EvalGetter(env, v.as<Getter>());
    case Kind::Block: return reference::EvalBlock(env, v.as<Block>(), args);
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

Result EvalBlock(Env& env, const Block* b, ArgSpan args) {
  if (env.StackLow()) return StackOverflow(env);
  env.BindArgs(args);
  return RunStatements(env, b, args);
}

Result Pass(Env& env, const Block* b, ArgSpan args) { return reference::EvalBlock(env, b, args); }

// The condition's value is judged before its effect; a body that ends with
// an effect ends the loop with it.
Result RunWhile(Env& env, const Block* condition, const Block* body, ArgSpan args) {
  Value last;
  for (;;) {
    Result cond = reference::EvalBlock(env, condition, args);
    if (!ValToBool(cond.value)) return last;
    if (!cond.ok()) return cond;
    Result pass = reference::EvalBlock(env, body, args);
    if (!pass.ok()) return pass;
    last = std::move(pass.value);
  }
}

Result EvalStatements(Env& env, StatementSource& source, ArgSpan args) {
  if (env.StackLow()) return StackOverflow(env);
  env.BindArgs(args);
  Value result;
  // Between two top-level statements nothing runs: unused names and cycles
  // can go.
  for (Value s = source.Next(); !s.isNil(); env.BetweenStatements(), s = source.Next()) {
    Result r = reference::Eval(env, s, args);
    if (!r.ok()) {
      r = EndBlock(env, std::move(r));
      if (r.effect.flow == FailFlow) TraceTop(env, r.effect.value, source.Where());
      return r;
    }
    env.SetResult(r.value);
    result = std::move(r.value);
  }
  return result;
}

}  // namespace quelm::reference
