// The code runner (see run.h and compile.h).
//
// A site runs its command as the rules give it: one step counted, the order's
// name looked up, a frame pushed, the parameters evaluated left to right onto
// the environment's argument stack, the value found called with them as a
// borrowed span, the frame popped. What compiling bought: the name is a
// symbol, whose innermost binding is one load away (Symbol::found, kept exact
// by the environment on every binding and unbinding, so a rebinding anywhere
// is seen by the next command); each parameter's way of evaluation is decided;
// and no list is made for the arguments.
//
// A frame nothing can see is not pushed: a builtin with a fast entry (which
// reads no frame and never fails) given parameters that run no code is
// called without one, once Env::Fits shows the frame would have fitted. In
// every other case the frame is real.
#include "run.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "compile.h"
#include "convert.h"
#include "source.h"

namespace quelm {

namespace {

void RunSite(Env& env, const BlockCode& code, const CodeSite& s, ArgSpan args, Result& r);
template <class Params>
[[gnu::always_inline]] inline void RunCommand(Env& env, const Params& ps, ArgSpan args, Result& r);
template <class Params>
void RunNamed(Env& env, const Params& ps, ArgSpan args, Result& r, Symbol* name,
              const Value* found);
void FullEntry(Env& env, const Value& found, ArgSpan args, Result& r);
template <class Params>
void RunWithLeaves(Env& env, const Params& ps, const Proc* p, ArgSpan args, Result& r);
template <class Params>
void LeaveHere(Env& env, const Params& ps, Control which, Result& r);
template <class Params>
void RunIf(Env& env, const Params& ps, NativeFn fn, ArgSpan args, Result& r);
template <class Params>
[[gnu::always_inline]] inline bool CallProcedure(Env& env, const Params& ps, const Value& found,
                                                 ArgSpan args, Result& r);
void RealFrame(Env& env, size_t* pending);
[[gnu::always_inline]] inline bool PushLeaf(Env& env, const BlockCode& code, const CodeSite& s,
                                            const Proc* p, Result& pr, size_t* pending);
template <bool kNest>
bool PushOtherLeaf(Env& env, const BlockCode& code, const CodeSite& s, const Value* found,
                   Result& pr, size_t* pending);
bool PushNest(Env& env, const BlockCode& code, const CodeSite& s, const Proc* p, Result& pr,
              size_t* pending);
void Call(Env& env, const Value& callee, ArgSpan args, Result& r);

// What a leaf's or a nest's name means, `found`, when it is a builtin whose
// fast entry may answer the bracket: one that does not bind in its caller's
// frame (the bracket's), the bracket's two frames fitting above those
// counted below it (`pending`); null otherwise.
[[gnu::always_inline]] inline const Proc* FastInBracket(const Env& env, const Value* found,
                                                        const size_t* pending) {
  if (!found || found->kind() != Kind::Proc) return nullptr;
  const Proc* p = found->as<Proc>();
  return p->fast && !p->fastBinds &&
                 env.Fits(frames::kBracket + frames::kCommand + (pending ? *pending : 0))
             ? p
             : nullptr;
}

// The parameters of a compiled site.
struct SiteParams {
  const BlockCode& code;
  const CodeSite& site;
  const CodeParam* params;

  SiteParams(const BlockCode& c, const CodeSite& s) : code(c), site(s), params(s.params) {}

  uint32_t count() const { return site.count; }
  bool simple() const { return site.simple; }
  bool pure() const { return site.pure; }
  bool update() const { return site.update; }
  Symbol* name() const { return site.name; }
  ControlShape shape() const { return site.control; }
  const Value& order() const { return site.cmd->order; }
  // Parameter `i`, which runs no code (the site is simple), made at `slot`.
  [[gnu::always_inline]] void MakePlain(Env& env, uint32_t i, Value* slot) const {
    const CodeParam& p = params[i];
    if (p.op == CodeParam::kValue) {
      new (slot) Value(*p.value);
      return;
    }
    const Value* v = env.Find(p.sym);
    if (v)
      new (slot) Value(*v);
    else
      new (slot) Value();
  }
  [[gnu::always_inline]] void PushPlain(Env& env, uint32_t i) const {
    MakePlain(env, i, env.args.top());
    env.args.Pushed(1);
  }
  // Parameter `i` when it is a value written in the code, else null.
  const Value* Literal(uint32_t i) const {
    return params[i].op == CodeParam::kValue ? params[i].value : nullptr;
  }
  // Parameter `i` evaluated and pushed; false, with its effect in `pr`,
  // when its evaluation did not end normally. `pending` is null when the
  // frames below it are all pushed, else the count of those only counted
  // so far (see RealFrame).
  [[gnu::always_inline]] bool Push(Env& env, uint32_t i, ArgSpan args, Result& pr,
                                   size_t* pending = nullptr) const {
    const CodeParam& p = params[i];
    if (p.op <= CodeParam::kLookup) [[likely]] {
      PushPlain(env, i);
      return true;
    }
    if (p.op == CodeParam::kLeaf) {
      const CodeSite& leaf = code.sites[p.site];
      const Value* found = env.Find(leaf.name);
      if (const Proc* fast = FastInBracket(env, found, pending)) [[likely]]
        return PushLeaf(env, code, leaf, fast, pr, pending);
      return PushOtherLeaf<false>(env, code, leaf, found, pr, pending);
    }
    if (p.op == CodeParam::kNest) {
      const CodeSite& nest = code.sites[p.site];
      const Value* found = env.Find(nest.name);
      if (const Proc* fast = FastInBracket(env, found, pending)) [[likely]]
        return PushNest(env, code, nest, fast, pr, pending);
      return PushOtherLeaf<true>(env, code, nest, found, pr, pending);
    }
    if (p.op == CodeParam::kSite)
      RunSite(env, code, code.sites[p.site], args, pr);
    else
      pr = Eval(env, *p.value, args);
    if (!pr.ok()) [[unlikely]]
      return false;
    env.args.Push(std::move(pr.value));
    return true;
  }
};

void EvalBlockInto(Env& env, const Block* b, ArgSpan args, Result& r);

// The `n` parameters of a site that runs no code made from `base`, the top
// of the argument stack (room reserved), then pushed at once.
template <class Params>
[[gnu::always_inline]] inline void PushAllPlain(Env& env, const Params& ps, Value* base,
                                                uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ps.MakePlain(env, i, base + i);
  env.args.Pushed(n);
}

// The arguments of a call that nothing but the callee sees (a builtin's
// entries called with no frame viewing them), when they are few: made on
// the native stack in place of the argument stack, destroyed on every way
// out.
struct LocalArgs {
  static constexpr uint32_t kMax = 4;
  alignas(Value) unsigned char raw[kMax * sizeof(Value)];
  uint32_t n = 0;

  LocalArgs() = default;
  LocalArgs(const LocalArgs&) = delete;
  LocalArgs& operator=(const LocalArgs&) = delete;
  [[gnu::always_inline]] ~LocalArgs() {
    // Unrolled: most of these hold no object, and a loop costs more than
    // their checks.
    Value* v = data();
    static_assert(kMax == 4);
    if (n > 0) v[0].~Value();
    if (n > 1) v[1].~Value();
    if (n > 2) v[2].~Value();
    if (n > 3) v[3].~Value();
  }
  Value* data() { return reinterpret_cast<Value*>(raw); }
  ArgSpan span() { return ArgSpan(data(), n); }
  // The `count` (at most kMax) parameters of a site that runs no code,
  // from its parameter `first` on.
  template <class Params>
  [[gnu::always_inline]] void Make(Env& env, const Params& ps, uint32_t count, uint32_t first = 0) {
    for (uint32_t i = 0; i < count; ++i) ps.MakePlain(env, first + i, data() + i);
    n = count;
  }
  // Copies of `values` (at most kMax).
  void Make(ArgSpan values) {
    for (const Value& v : values) new (data() + n++) Value(v);
  }
};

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

// A bracket's frame that overflowed: the failure recorded where the bracket
// runs, the frame popped, and the failure returned, not offered to a rescuer.
[[gnu::noinline]] void BracketOverflow(Env& env, Result& r) {
  Effect e = env.Fail(env.OverflowError());
  env.Pop();
  r = {Value(), std::move(e)};
}

// The failure of a command whose order names nothing, or nil.
Result NilOrder(std::string_view name) {
  return Failure(ErrorFromString("Cannot evaluate nil order: " + std::string(name)));
}

// The frames below a parameter that were only counted so far (a command's,
// while its parameters run no code; a bracket's two, while a call's
// parameters do not), pushed now that the parameter must run code: clean,
// as if pushed before the parameters. The caller showed they fit.
void RealFrame(Env& env, size_t* pending) {
  if (pending && *pending) {
    env.PushFrames(*pending);
    *pending = 0;
  }
}

// Declined, or given more arguments than the native stack takes: the full
// entry in the bracket's frames, given `own`.
[[gnu::noinline]] bool PushLeafFull(Env& env, NativeFn fn, ArgSpan own, Result& pr,
                                    size_t* pending) {
  RealFrame(env, pending);
  env.PushFrames(frames::kBracket + frames::kCommand);
  pr = fn(env, own);
  env.PopFrames(frames::kBracket + frames::kCommand);
  return pr.ok();
}

// A leaf of more arguments than LocalArgs holds: made on the argument stack.
[[gnu::noinline]] bool PushLeafMany(Env& env, const SiteParams& ps, NativeFn fn, FastFn fast,
                                    Result& pr, size_t* pending) {
  ArgStack& stack = env.args;
  const uint32_t n = ps.count();
  const ArgStack::Mark mark = stack.Reserve(n);
  PushAllPlain(env, ps, stack.top(), n);
  const ArgSpan own(stack.top() - n, n);
  Value out;
  if (!fast(env, own, out)) {
    if (!PushLeafFull(env, fn, own, pr, pending)) {
      stack.PopTo(mark);
      return false;
    }
    out = std::move(pr.value);
  }
  stack.PopTo(mark);
  stack.Push(std::move(out));
  return true;
}

// A leaf bracket (see compile.h) whose name means `p`, a builtin with a
// fast entry, when the bracket's two frames fit above the command's: the
// entry answers with neither pushed (it reads no frame, and the bracket's
// parameters run no code). Declined, the builtin's full entry runs in both
// frames, as the bracket runs it, the command's pushed first if it was only
// counted (RealFrame). The result pushed; false, with the effect in `pr`,
// when it did not end normally.
[[gnu::always_inline]] inline bool PushLeaf(Env& env, const BlockCode& code, const CodeSite& s,
                                            const Proc* p, Result& pr, size_t* pending) {
  if (!env.Tick()) [[unlikely]] {
    pr = env.Stopped();
    return false;
  }
  // Read now: the entry may rebind the name (set), freeing the builtin.
  const NativeFn fn = p->fn;
  const FastFn fast = p->fast;
  const SiteParams ps(code, s);
  const uint32_t n = s.count;
  if (n > LocalArgs::kMax) [[unlikely]]
    return PushLeafMany(env, ps, fn, fast, pr, pending);
  // Its arguments are the bracket's own, on the native stack; its result
  // goes straight to its place on the argument stack (reserved by the
  // command), which a declining entry leaves as it was.
  LocalArgs local;
  local.Make(env, ps, n);
  ArgStack& stack = env.args;
  Value* slot = new (stack.top()) Value();
  if (fast(env, local.span(), *slot)) [[likely]] {
    stack.Pushed(1);
    return true;
  }
  if (!PushLeafFull(env, fn, local.span(), pr, pending)) [[unlikely]]
    return false;
  stack.Push(std::move(pr.value));
  return true;
}

// A plain result into `r`.
[[gnu::always_inline]] inline void SetValue(Result& r, Value&& v) {
  r.value = std::move(v);
  if (!r.effect.none()) [[unlikely]]
    r.effect = Effect();
}

// `r` made a plain result, its value kept for the caller to overwrite.
[[gnu::always_inline]] inline void ClearEffect(Result& r) {
  if (!r.effect.none()) [[unlikely]]
    r.effect = Effect();
}

// Where a statement that did not end normally leaves its block: a break
// ends this block only, its value becoming the block's plain result; a
// failure is offered to the rescuer of the top frame; a return travels on.
// Every block's statements end here, so this is where a failure leaving a
// statement can be noted.
void EndStatement(Env& env, Result& r) {
  if (r.effect.flow == BreakFlow) {
    r.value = std::move(r.effect.value);
    r.effect = Effect();
  } else if (r.effect.flow == FailFlow) {
    r = env.Rescue(std::move(r.value), std::move(r.effect));
  }
}

// The one statement loop: `next(r)` runs the next statement into `r`, or
// returns false when there is none. RESULT is bound after each statement that
// ends normally; the first that does not ends the loop, and `trace(error)`
// notes a failure leaving the statement.
template <class Next, class Trace>
void StatementLoop(Env& env, Result& r, Next&& next, Trace&& trace) {
  while (next(r)) {
    if (!r.ok()) [[unlikely]] {
      EndStatement(env, r);
      if (r.effect.flow == FailFlow) trace(r.effect.value);
      return;
    }
    env.SetResult(r.value);
  }
}

// The statements of compiled code, the arguments bound already.
void RunStatements(Env& env, const BlockCode& code, ArgSpan args, Result& r) {
  // Every statement sets all of `r`: only a block without any gives none.
  if (code.stmts.empty()) [[unlikely]] {
    SetValue(r, Value());
    return;
  }
  const CodeStmt* at = code.stmts.data();
  const CodeStmt* const end = at + code.stmts.size();
  StatementLoop(
      env, r,
      [&](Result& out) {
        if (at == end) return false;
        const CodeStmt& st = *at++;
        switch (st.op) {
          case CodeStmt::kSite: {
            const CodeSite& site = code.sites[st.site];
            if (site.bracket) [[unlikely]]
              RunSite(env, code, site, args, out);
            else
              RunCommand(env, SiteParams(code, site), args, out);
            break;
          }
          case CodeStmt::kBlock: EvalBlockInto(env, st.value->as<Block>(), args, out); break;
          case CodeStmt::kNone: SetValue(out, Value()); break;
          case CodeStmt::kEval: out = Eval(env, *st.value, args); break;
        }
        return true;
      },
      [&](const Value& error) {
        TraceStatement(env, error, code.where, static_cast<size_t>(at - code.stmts.data()) - 1);
      });
}

// A block: the native stack checked, the arguments bound in the top frame,
// the statements run.
void EvalBlockInto(Env& env, const Block* b, ArgSpan args, Result& r) {
  if (env.StackLow()) [[unlikely]] {
    r = StackOverflow(env);
    return;
  }
  const BlockCode& code = CodeOf(b);
  env.BindArgs(args);
  RunStatements(env, code, args, r);
}

// The end of a procedure call, its frame popped: a return ends the call
// with its value, a break or a failure leaves it.
[[gnu::always_inline]] inline void EndCall(Env& env, const Defined* d, Result& r) {
  if (r.effect.flow < ReturnFlow) {
    if (r.effect.flow != NormalFlow) r.effect = Effect();
  } else if (r.effect.flow == ReturnFlow) {
    r.value = std::move(r.effect.value);
    r.effect = Effect();
  } else
    // A failure leaves the call here, the one place it does.
    TraceCall(env, r.effect.value, d->nameValue);
}

// Whether a call of `d` with `n` arguments binds its frame in one go
// (Env::BindFreshCall): its parameters named, ordinary and no two alike,
// and the arguments enough and within the fixed slots.
bool BindsFresh(const Defined* d, size_t n) {
  return d->named && d->ordinaryNames && d->distinctNames && n >= d->params.size() &&
         n <= Symbol::kMaxPositional;
}

// A call of `d` whose frame, just pushed on top, binds in one go
// (BindsFresh): bound, the body run, the frame popped, and the call ended.
// `body` is the code of its body.
[[gnu::always_inline]] inline void RunFreshCall(Env& env, const Defined* d, const BlockCode& body,
                                                ArgSpan args, Result& r) {
  env.BindFreshCall(d->paramSyms, args, d->nameValue);
  if (env.StackLow()) [[unlikely]]
    r = StackOverflow(env);
  else
    RunStatements(env, body, args, r);
  env.Pop();  // the call's frame
  EndCall(env, d, r);
}

// The value a return, ret or break of at most one plain parameter carries.
template <class Params>
[[gnu::always_inline]] inline Value Carried(Env& env, const Params& ps) {
  if (!ps.count()) return Value();
  LocalArgs local;
  local.Make(env, ps, 1);
  return local.data()[0];
}

// What the one command `s` names, `found`, when it is a builtin whose fast
// entry may answer the command in place: one that does not bind in its
// caller's frame, given arguments that fit on the native stack; null
// otherwise.
[[gnu::always_inline]] inline const Proc* FastInPlace(const Value* found, const CodeSite& s) {
  if (!found || found->kind() != Kind::Proc) return nullptr;
  const Proc* p = found->as<Proc>();
  return p->fast && !p->fastBinds && s.count <= LocalArgs::kMax ? p : nullptr;
}

// The fast entry of `p`, the builtin that the one command `s` of `code`
// names, given that command's arguments on the native stack, its step
// counted already: true with its value in `r`; false, the step given back,
// when it declines.
[[gnu::always_inline]] inline bool AnswerInPlace(Env& env, const BlockCode& code, const CodeSite& s,
                                                 const Proc* p, Result& r) {
  LocalArgs local;
  local.Make(env, SiteParams(code, s), s.count);
  if (!p->fast(env, local.span(), r.value)) {
    env.Untick();
    return false;
  }
  ClearEffect(r);
  return true;
}

// The names of a procedure's parameters made to read its call's arguments,
// as they would in the call's frame, for as long as this lives: each name's
// innermost binding is the argument, until the names are given back on
// every way out. Nothing else of the frame is made, nor any binding.
class ParamsAsArgs {
 public:
  static constexpr size_t kMax = 8;
  ParamsAsArgs(const std::vector<Symbol*>& names, ArgSpan args) : names_(names) {
    for (size_t i = 0; i < names.size(); ++i) {
      was_[i] = names[i]->found;
      names[i]->found = const_cast<Value*>(&args[i]);
    }
  }
  ParamsAsArgs(const ParamsAsArgs&) = delete;
  ParamsAsArgs& operator=(const ParamsAsArgs&) = delete;
  ~ParamsAsArgs() {
    for (size_t i = names_.size(); i-- > 0;) names_[i]->found = was_[i];
  }

 private:
  const std::vector<Symbol*>& names_;
  Value* was_[kMax];
};

// A call of `d`, whose frame binds in one go (BindsFresh), given `args`,
// with `pending` frames below it only counted so far: when its body, `body`,
// is one command (BlockCode::sole) whose name means a builtin with a fast
// entry that does not bind in its caller's frame, and that entry answers,
// the command alone is run, its value the call's, in `r`. Nothing can
// tell: the entry reads no frame, and the names it reads, the parameters'
// among them, read what they would in the call (ParamsAsArgs); what it
// writes to a parameter goes to the argument, gone with the call, as the
// call's frame goes. The frames of the call and of the command are counted
// as the call would push them, the native stack checked as the call checks
// it, and the command's step counted. False, with nothing done or counted,
// when the call must be made.
[[gnu::noinline]] bool CallInPlace(Env& env, const Defined* d, const BlockCode& body, ArgSpan args,
                                   size_t pending, Result& r) {
  const CodeSite* s = body.sole;
  // What the command's name means outside the call, which is what it means
  // in the call unless a parameter has that name (looked at below).
  const Proc* p = FastInPlace(env.Find(s->name), *s);
  if (!p || d->paramSyms.size() > ParamsAsArgs::kMax ||
      !env.Fits(pending + frames::kCall + frames::kCommand) || env.StackLow())
    return false;
  for (const Symbol* name : d->paramSyms)
    if (name == s->name) return false;
  if (!env.TickCheap()) return false;
  ParamsAsArgs names(d->paramSyms, args);
  return AnswerInPlace(env, body, *s, p, r);
}

// Defined: a procedure call. Its frame binds the parameters and "0", then its
// body binds the arguments; a return ends the call with its value.
void CallDefined(Env& env, const Defined* d, ArgSpan args, Result& r) {
  // A call run in place may write its parameters, which are bound here to
  // copies of the arguments: whoever passed them (an overload, a host)
  // sees them as they were.
  if (BindsFresh(d, args.size()) && d->params.size() <= LocalArgs::kMax) {
    const BlockCode& body = CodeOf(d->body.as<Block>());
    if (body.sole) {
      LocalArgs copies;
      copies.Make(ArgSpan(args.data(), d->params.size()));
      if (CallInPlace(env, d, body, copies.span(), 0, r)) return;
    }
  }
  if (!env.PushFrame()) [[unlikely]] {
    r = CallOverflow(env);
    return;
  }
  if (args.size() < d->params.size()) [[unlikely]] {
    r = env.FailString("Not enough arguments");
    env.Pop();
    return;
  }
  // `to` may leave the parameters' names to the first call.
  if (!d->named && !env.NameParameters(d)) [[unlikely]] {
    env.Pop();
    r = env.Stopped();
    return;
  }
  const Block* body = d->body.as<Block>();
  if (BindsFresh(d, args.size())) [[likely]] {
    // The frame is fresh: parameters, "0" and the arguments in one go.
    env.BindFreshCall(d->paramSyms, args, d->nameValue);
    if (env.StackLow()) [[unlikely]]
      r = StackOverflow(env);
    else
      RunStatements(env, CodeOf(body), args, r);
  } else {
    env.BindCall(d->paramSyms, args, d->nameValue);
    EvalBlockInto(env, body, args, r);
  }
  env.Pop();
  EndCall(env, d, r);
}

// The parameters of a nest (see compile.h) evaluated onto the stack from
// `mark` on, with `under` frames counted below them: those counted below
// the bracket (`pending`), the bracket's and its command's. A parameter
// that pushes them (RealFrame) pushes all, and `pending` then counts none.
// False, with the frames and the stack back as they were and the effect in
// `pr`, on one that does not end normally.
[[gnu::always_inline]] inline bool PushNestParams(Env& env, const SiteParams& ps, size_t& under,
                                                  size_t* pending, Result& pr,
                                                  ArgStack::Mark mark) {
  const uint32_t n = ps.count();
  for (uint32_t i = 0; i < n; ++i) {
    if (!ps.Push(env, i, {}, pr, &under)) [[unlikely]] {
      if (!under) {
        env.PopFrames(frames::kCommand + frames::kBracket);
        if (pending) *pending = 0;
      }
      env.args.PopTo(mark);
      return false;
    }
  }
  if (!under && pending) *pending = 0;
  return true;
}

// A nest (see compile.h) whose name means `p`, a builtin with a fast
// entry, when the bracket's two frames fit above those only counted below
// it (`pending`): its parameters run with the bracket's frames counted too
// (a leaf among them that must run code pushes them all, see RealFrame),
// then the fast entry answers; declined, the full entry runs in the
// bracket's frames, pushed if they were not. The result pushed; false, with
// the effect in `pr`, when it did not end normally.
[[gnu::noinline]] bool PushNest(Env& env, const BlockCode& code, const CodeSite& s, const Proc* p,
                                Result& pr, size_t* pending) {
  if (!env.Tick()) [[unlikely]] {
    pr = env.Stopped();
    return false;
  }
  // Read now: a parameter may rebind the name, freeing the builtin.
  const NativeFn fn = p->fn;
  const FastFn fast = p->fast;
  const uint32_t n = s.count;
  const SiteParams ps(code, s);
  ArgStack& stack = env.args;
  const ArgStack::Mark mark = stack.Reserve(n);
  Value* base = stack.top();
  size_t under = (pending ? *pending : 0) + frames::kBracket + frames::kCommand;
  if (!PushNestParams(env, ps, under, pending, pr, mark)) [[unlikely]]
    return false;
  const ArgSpan own(base, n);
  Value out;
  // With the bracket's frames pushed by a parameter, and written since, the
  // call can see them: the full entry runs in them.
  if (!(under ? fast(env, own, out) : env.TopUntouched() && fast(env, own, out))) {
    if (under) {
      if (pending) *pending = 0;
      env.PushFrames(under);
    }
    pr = fn(env, own);
    env.PopFrames(frames::kCommand + frames::kBracket);
    if (!pr.ok()) [[unlikely]] {
      stack.PopTo(mark);
      return false;
    }
    out = std::move(pr.value);
  } else if (!under) {
    env.PopFrames(frames::kCommand + frames::kBracket);
  }
  stack.PopTo(mark);
  stack.Push(std::move(out));
  return true;
}

// A leaf or a nest (see compile.h) whose name means `found`, anything but a
// builtin with a fast entry that the bracket may call. When the name means a
// procedure whose call binds its frame in one go, and the bracket's frame,
// its command's and the call's all fit above the frames only counted below
// it (`pending`), the parameters run with the bracket's two frames counted
// too (a leaf among them that must run code pushes them all, see
// RealFrame), then the frames not pushed yet are taken at once, clean
// (Env::PushFrames), and the call runs as CallProcedure runs it; nothing
// sees a frame before the call's binds. Otherwise the bracket runs as any
// other, in the command's frame. The result pushed; false, with the effect
// in `pr`, when it did not end normally. `kNest`: the bracket is a nest.
template <bool kNest>
[[gnu::noinline]] bool PushOtherLeaf(Env& env, const BlockCode& code, const CodeSite& s,
                                     const Value* found, Result& pr, size_t* pending) {
  const uint32_t n = s.count;
  const size_t below = pending ? *pending : 0;
  const Defined* d = found && found->kind() == Kind::Defined ? found->as<Defined>() : nullptr;
  if (!d || !BindsFresh(d, n) ||
      !env.Fits(below + frames::kBracket + frames::kCommand + frames::kCall)) {
    // Any other meaning: the bracket as any other runs, in the command's
    // frame (its parameters run no block's code, so the block's arguments
    // are not needed).
    RealFrame(env, pending);
    RunSite(env, code, s, {}, pr);
  } else {
    // The bracket's command's step: a stopped run leaves every frame as it
    // was, as none was written.
    if (!env.Tick()) [[unlikely]] {
      pr = env.Stopped();
      return false;
    }
    Value callee = *found;  // held: the call may rebind the name
    ArgStack& stack = env.args;
    const ArgStack::Mark mark = stack.Reserve(n);
    Value* base = stack.top();
    const SiteParams ps(code, s);
    // The frames under the call not pushed yet: those below the bracket,
    // the bracket's and its command's.
    size_t under = below + frames::kBracket + frames::kCommand;
    if constexpr (!kNest)
      PushAllPlain(env, ps, base, n);
    else if (!PushNestParams(env, ps, under, pending, pr, mark)) [[unlikely]]
      return false;
    const BlockCode& body = CodeOf(d->body.as<Block>());
    // Run in place, the call leaves the bracket's frames as they were:
    // counted, or pushed by a parameter.
    const bool inPlace = body.sole && CallInPlace(env, d, body, ArgSpan(base, n), under, pr);
    if (!inPlace) {
      if (pending) *pending = 0;
      env.PushFrames(under + frames::kCall);
      RunFreshCall(env, d, body, ArgSpan(base, n), pr);
    }
    if (!inPlace || !under) env.PopFrames(frames::kCommand + frames::kBracket);
    stack.PopTo(mark);
  }
  if (!pr.ok()) [[unlikely]]
    return false;
  env.args.Push(std::move(pr.value));
  return true;
}

// The called value, with the evaluated parameters.
void Call(Env& env, const Value& callee, ArgSpan args, Result& r) {
  switch (callee.kind()) {
    case Kind::Proc: {
      const Proc* p = callee.as<Proc>();
      r = p->fn ? p->fn(env, args) : p->host->Call(env, args);
      return;
    }
    case Kind::Defined: CallDefined(env, callee.as<Defined>(), args, r); return;
    default: r = Eval(env, callee, args); return;
  }
}

// The parameters of a command met outside any block's code (a top-level
// statement, a command value evaluated), read from the parse tree as they
// run, with the decisions compiling would make: such a command runs once.
struct TreeParams {
  const Command* cmd;
  std::span<const Value> ps;

  explicit TreeParams(const Command* c) : cmd(c), ps(c->params()) {}
  uint32_t count() const { return static_cast<uint32_t>(ps.size()); }
  // The parser notes whether every parameter is a literal, a lazy kind or a
  // getter of a literal name.
  bool simple() const { return cmd->plainParams; }
  bool pure() const { return simple(); }
  Symbol* name() const { return LiteralOrderName(cmd); }
  // Decided as compiling decides it, each time: the command runs once.
  ControlShape shape() const {
    Symbol* n = name();
    return n ? ShapeControl(n, ps) : ControlShape();
  }
  const Value& order() const { return cmd->order; }
  void MakePlain(Env& env, uint32_t i, Value* slot) const {
    const Value& p = ps[i];
    if (p.kind() != Kind::Getter) {
      new (slot) Value(p);
      return;
    }
    const Value* v = env.Find(p.as<Getter>()->sym);
    if (v)
      new (slot) Value(*v);
    else
      new (slot) Value();
  }
  void PushPlain(Env& env, uint32_t i) const {
    MakePlain(env, i, env.args.top());
    env.args.Pushed(1);
  }
  const Value* Literal(uint32_t i) const { return SelfEvaluating(ps[i]) ? &ps[i] : nullptr; }
  bool Push(Env& env, uint32_t i, ArgSpan args, Result& pr, size_t* = nullptr) const {
    const Value& p = ps[i];
    if (SelfEvaluating(p)) {
      env.args.Push(p);
      return true;
    }
    if (LiteralGetter(p)) {
      const Value* v = env.Find(p.as<Getter>()->sym);
      env.args.Push(v ? *v : Value());
      return true;
    }
    pr = Eval(env, p, args);
    if (!pr.ok()) [[unlikely]]
      return false;
    env.args.Push(std::move(pr.value));
    return true;
  }
};

// A command, its parameters those of a compiled site or of the parse tree,
// its step counted already: the order's name found, then the rest.
template <class Params>
[[gnu::noinline]] void RunTicked(Env& env, const Params& ps, ArgSpan args, Result& r) {
  Symbol* name = ps.name();
  if (!name) [[unlikely]] {
    Result order = Eval(env, ps.order(), {});
    if (!order.ok() || order.value.isNil()) {
      r = std::move(order);
      return;
    }
    bool stopped = false;
    name = env.FindNameOf(order.value, stopped);
    if (stopped) {
      r = env.Stopped();
      return;
    }
    // A name never interned is bound nowhere.
    if (!name) {
      r = NilOrder(ToString(order.value));
      return;
    }
  }
  RunNamed(env, ps, args, r, name, env.Find(name));
}

// A site's parameters evaluated onto the stack from `mark` on, left to
// right, in the command's frame (pushed, or counted in `pending` until a
// parameter must run code, see RealFrame); on one that does not end
// normally, the frame and the stack back as they were, its effect in `r`,
// and false. A parameter's result goes through `r`, which the command sets
// in full once it runs.
template <class Params>
[[gnu::always_inline]] inline bool PushParams(Env& env, const Params& ps, ArgSpan args, Result& r,
                                              ArgStack::Mark mark, size_t* pending = nullptr) {
  const uint32_t n = ps.count();
  for (uint32_t i = 0; i < n; ++i) {
    if (!ps.Push(env, i, args, r, pending)) [[unlikely]] {
      if (!pending || !*pending) env.Pop();
      env.args.PopTo(mark);
      r.value = Value();
      return false;
    }
  }
  return true;
}

// A command naming a procedure, given parameters that are values, lookups
// or leaf brackets, when its frame and the call's both fit under the limit
// (and a leaf's two frames above the command's) and the call binds its frame
// in one go. Its parameters run with the command's frame counted but not
// pushed (a leaf pushes it once it must run code, see PushLeaf); then both
// frames are taken at once (Env::PushFrames, an index bump; the command's
// frame stays as clean as it is between its push and the call, and any
// level below the call still finds it there), and the call runs as
// CallDefined runs it. False, nothing done, otherwise.
template <class Params>
[[gnu::always_inline]] inline bool CallProcedure(Env& env, const Params& ps, const Value& found,
                                                 ArgSpan args, Result& r) {
  const Defined* d = found.as<Defined>();
  const uint32_t n = ps.count();
  const size_t above =
      ps.simple() ? frames::kCall : std::max(frames::kCall, frames::kBracket + frames::kCommand);
  if (!BindsFresh(d, n) || !env.Fits(frames::kCommand + above)) [[unlikely]]
    return false;
  Value callee = found;  // held: the call may rebind the name
  ArgStack& stack = env.args;
  const ArgStack::Mark mark = stack.Reserve(n);
  Value* base = stack.top();
  size_t pending = frames::kCommand;  // the command's frame, until pushed
  if (ps.simple())
    PushAllPlain(env, ps, base, n);
  else if (!PushParams(env, ps, args, r, mark, &pending)) [[unlikely]]
    return true;
  const ArgSpan callArgs(base, n);
  const BlockCode& body = CodeOf(d->body.as<Block>());
  if (body.sole && CallInPlace(env, d, body, callArgs, pending, r)) {
    if (!pending) env.Pop();  // the command's, pushed by a parameter
  } else {
    env.PushFrames(pending + frames::kCall);
    RunFreshCall(env, d, body, callArgs, r);
    env.Pop();  // the command's, before the arguments it may view
  }
  stack.PopTo(mark);
  return true;
}

// A command: one step counted, and the usual case, a builtin with a fast
// entry given parameters that run no code, run here without a frame;
// everything else in RunNamed.
template <class Params>
[[gnu::always_inline]] inline void RunCommand(Env& env, const Params& ps, ArgSpan args, Result& r) {
  if (!env.Tick()) [[unlikely]] {
    r = env.Stopped();
    return;
  }
  Symbol* name = ps.name();
  if (!name) [[unlikely]] {
    RunTicked(env, ps, args, r);
    return;
  }
  const Value* found = env.Find(name);
  if (found && found->kind() == Kind::Proc && ps.pure()) [[likely]] {
    const Proc* p = found->as<Proc>();
    if (!ps.simple()) {
      if (p->fast && env.Fits(frames::kCommand + frames::kBracket + frames::kCommand)) [[likely]] {
        RunWithLeaves(env, ps, p, args, r);
        return;
      }
    } else if (p->fast && env.Fits(frames::kCommand)) [[likely]] {
      // Nothing can see the command's frame: its parameters run no code,
      // and the fast entry reads no frame.
      const uint32_t n = ps.count();
      // The entry stores the result straight into `r` (it changes nothing
      // when it declines, and the full entry then sets all of `r`).
      ClearEffect(r);
      if (n <= LocalArgs::kMax) [[likely]] {
        LocalArgs local;
        local.Make(env, ps, n);
        if (!p->fast(env, local.span(), r.value)) [[unlikely]]
          FullEntry(env, *found, local.span(), r);
        return;
      }
      ArgStack& stack = env.args;
      const ArgStack::Mark mark = stack.Reserve(n);
      Value* base = stack.top();
      PushAllPlain(env, ps, base, n);
      if (!p->fast(env, ArgSpan(base, n), r.value)) [[unlikely]]
        FullEntry(env, *found, ArgSpan(base, n), r);
      stack.PopTo(mark);
      return;
    }
    if (p->control == Control::kIf && ps.shape().control == Control::kIf &&
        env.Fits(frames::kCommand)) {
      RunIf(env, ps, p->fn, args, r);
      return;
    }
  }
  RunNamed(env, ps, args, r, name, found);
}

// `set X [B $X ...]` or `let X [B $X ...]` (CodeSite::update), its name
// meaning `p`, a binding builtin, and B's `found`, a builtin with an update
// entry, when the command's frame and the leaf's two fit. If the leaf may
// call `found` without its frames, and the binding that `p` would write is
// the one `$X` reads, the entry makes the leaf's value in that binding. It
// does so only where the binding holds the only reference to its value,
// which `p` would replace with the leaf's value next: no one can see the old
// value again, so changing it changes nothing anyone sees. The binding's
// value is then the command's result, as `p` would have made it. As the
// leaf's parameters run no code, reading them after `$X` or before is all
// one. False, with nothing done or counted, otherwise.
[[gnu::noinline]] bool UpdateInPlace(Env& env, const SiteParams& ps, const CodeSite& leaf,
                                     const Proc* p, const Value* found, Result& r) {
  size_t pending = frames::kCommand;
  const Proc* b = FastInBracket(env, found, &pending);
  if (!b || leaf.count - 1 > LocalArgs::kMax) return false;
  Symbol* x = ps.params[0].value->as<Str>()->symbol();
  if (x != leaf.params[0].sym || x->special) return false;
  Value* slot = env.Rebound(x, p->assign == Assign::kLet);
  // The leaf's step, given back should the entry decline.
  if (!slot || !env.TickCheap()) return false;
  LocalArgs rest;
  rest.Make(env, SiteParams(ps.code, leaf), leaf.count - 1, 1);
  if (!b->update(rest.span(), *slot)) {
    env.Untick();
    return false;
  }
  ClearEffect(r);
  r.value = *slot;
  return true;
}

// A command naming `p`, a builtin with a fast entry, given parameters that
// are values, lookups and at least one leaf bracket, when its frame and a
// leaf's two fit: the parameters run with the command's frame counted, not
// pushed (a leaf that must run code pushes it, see PushLeaf), and then the
// fast entry answers without it. A frame that had to be pushed and was
// written meanwhile is one the call can see: the full entry then runs in
// it.
template <class Params>
[[gnu::noinline]] void RunWithLeaves(Env& env, const Params& ps, const Proc* p, ArgSpan args,
                                     Result& r) {
  if constexpr (std::is_same_v<Params, SiteParams>) {
    if (ps.update() && p->assign != Assign::kNone) [[unlikely]] {
      const CodeSite& leaf = ps.code.sites[ps.params[1].site];
      const Value* found = env.Find(leaf.name);
      if (found && found->kind() == Kind::Proc && found->as<Proc>()->update &&
          UpdateInPlace(env, ps, leaf, p, found, r))
        return;
    }
  }
  // Read now, as a builtin is not held: a leaf may rebind the name.
  const NativeFn fn = p->fn;
  const FastFn fast = p->fast;
  ArgStack& stack = env.args;
  const uint32_t n = ps.count();
  const ArgStack::Mark mark = stack.Reserve(n);
  Value* base = stack.top();
  size_t pending = frames::kCommand;  // the command's frame, until pushed
  if (!PushParams(env, ps, args, r, mark, &pending)) [[unlikely]]
    return;
  const ArgSpan params(base, n);
  if (!pending) {
    if (!env.TopUntouched()) [[unlikely]] {
      r = fn(env, params);
      env.Pop();
      stack.PopTo(mark);
      return;
    }
    env.Pop();
  }
  ClearEffect(r);
  if (!fast(env, params, r.value)) [[unlikely]] {
    env.PushFrames(frames::kCommand);
    r = fn(env, params);
    env.Pop();
  }
  stack.PopTo(mark);
}

// A return, ret or break site of at most one plain value whose name means
// that builtin, when its frame would fit: run without the frame, which
// nothing could see (the builtin only records its effect in the frame below
// its own, the top one here).
template <class Params>
[[gnu::noinline]] void LeaveHere(Env& env, const Params& ps, Control which, Result& r) {
  Value v = Carried(env, ps);
  Effect e = which == Control::kReturn ? Effect::Return(v) : Effect::Break(v);
  env.SetEffectAt(e, 0);
  r.value = std::move(v);
  r.effect = std::move(e);
}

// A builtin whose fast entry did not handle its arguments: the full entry,
// in the frame that fits.
[[gnu::noinline]] void FullEntry(Env& env, const Value& found, ArgSpan args, Result& r) {
  Value callee = found;
  (void)env.PushFrame();
  Call(env, callee, args, r);
  env.Pop();
}

void WhileInto(Env& env, const Block* condition, const Block* body, ArgSpan args, Result& r);

// The printed form of a value as a switch compares it, when that needs no
// string made: a text's own, an integer's digits in `digits`. False for
// every other kind, which the builtin prints.
bool SwitchForm(const Value& v, char (&digits)[24], std::string_view& form) {
  if (v.kind() == Kind::String || v.kind() == Kind::Word) {
    form = v.as<Str>()->view();
    return true;
  }
  if (v.kind() == Kind::Int) {
    form = ItoaInto(v.integer(), digits);
    return true;
  }
  return false;
}

// A switch whose cases each have a block: the block of the first case
// whose printed form is the value's, else the default's. Nothing is done
// (false) for a value or a case that is not a text or an integer, or a
// second default reached: the builtin prints, or fails, as it does.
bool RunSwitch(Env& env, ArgSpan args, Result& r) {
  char digits[24];
  std::string_view value;
  if (!SwitchForm(args[0], digits, value)) return false;
  const Value* fallback = nullptr;
  const bool integer = args[0].kind() == Kind::Int;
  for (size_t i = 2; i < args.size(); i += 2) {
    const Value& c = args[i - 1];
    // Two integers print alike only when they are equal.
    if (integer && c.kind() == Kind::Int) {
      if (c.integer() != args[0].integer()) continue;
      EvalBlockInto(env, args[i].as<Block>(), args, r);
      return true;
    }
    char caseDigits[24];
    std::string_view form;
    if (!SwitchForm(c, caseDigits, form)) return false;
    if (c.kind() == Kind::Word && form == "default") {
      if (fallback) return false;
      fallback = &args[i];
      continue;
    }
    if (form == value) {
      EvalBlockInto(env, args[i].as<Block>(), args, r);
      return true;
    }
  }
  if (fallback)
    EvalBlockInto(env, fallback->as<Block>(), args, r);
  else
    SetValue(r, Value());
  return true;
}

// The passes of a leach or a meach over `items` (pairs of a key and a
// value), in the command's frame: before each, the loop's two names bound
// there; each pass runs the block as its evaluation would, with the
// command's arguments. The native stack is checked once: every pass starts
// at the same depth of it.
template <class Items>
void RunEach(Env& env, const Items& items, ArgSpan args, Result& r) {
  if (items.size() == 0) return;
  if (env.StackLow()) [[unlikely]] {
    r = StackOverflow(env);
    return;
  }
  Symbol* keySym = env.syms.Intern(*args[1].as<Str>());
  Symbol* nameSym = env.syms.Intern(*args[2].as<Str>());
  const BlockCode& code = CodeOf(args[3].as<Block>());
  for (size_t i = 0; i < items.size(); ++i) {
    // A pass may run no command at all (an empty body) and so never tick.
    if (!env.KeepGoing()) [[unlikely]] {
      r = env.Stopped();
      return;
    }
    env.DefineTop(keySym, items.key(i));
    env.DefineTop(nameSym, items.value(i));
    env.BindArgs(args);
    RunStatements(env, code, args, r);
    if (!r.ok()) return;
  }
}

// The items of a leach: the list's elements by index. Its length is taken
// once, as the builtin takes it.
struct ListItems {
  const List* list;
  size_t n;
  size_t size() const { return n; }
  Value key(size_t i) const { return Value::Integer(static_cast<int64_t>(i)); }
  const Value& value(size_t i) const { return list->at(i); }
};

// The items of a meach: a copy of the map's entries, so the block may
// change the map freely.
struct MapItems {
  std::vector<std::pair<Value, Value>> entries;
  explicit MapItems(const Map* m) {
    entries.reserve(m->table.size());
    for (const auto& [k, v] : m->table) entries.emplace_back(k.str, v);
  }
  size_t size() const { return entries.size(); }
  const Value& key(size_t i) const { return entries[i].first; }
  const Value& value(size_t i) const { return entries[i].second; }
};

// A leach or a meach given a list or a map and two words; false, nothing
// done, for anything else, which the builtin fails.
bool RunEachOf(Env& env, Control which, ArgSpan args, Result& r) {
  const Kind want = which == Control::kLeach ? Kind::List : Kind::Map;
  if (args[0].kind() != want || args[1].kind() != Kind::Word || args[2].kind() != Kind::Word)
    return false;
  // Held as the builtin holds it: the block may rebind the name it came by.
  Value held = args[0];
  SetValue(r, Value());
  if (which == Control::kLeach)
    RunEach(env, ListItems{held.as<List>(), held.as<List>()->size()}, args, r);
  else
    RunEach(env, MapItems(held.as<Map>()), args, r);
  if (r.ok()) SetValue(r, std::move(held));
  return true;
}

// A return, ret or break of at most one value: its effect recorded where the
// builtin records it, in the frame below the command's.
bool RunLeave(Env& env, Control which, ArgSpan args, Result& r) {
  if (args.size() > 1) return false;  // the builtin makes the list carried
  Value v = args.empty() ? Value() : args[0];
  Effect e = which == Control::kReturn ? env.Return(v) : env.Break(v);
  r.value = std::move(v);
  r.effect = std::move(e);
  return true;
}

// The control builtins other than if, run directly (see RunControl).
[[gnu::noinline]] bool RunOtherControl(Env& env, Control which, ArgSpan args, Result& r) {
  switch (which) {
    case Control::kWhile:
      WhileInto(env, args[0].as<Block>(), args[1].as<Block>(), args, r);
      return true;
    case Control::kSwitch: return RunSwitch(env, args, r);
    case Control::kLeach:
    case Control::kMeach: return RunEachOf(env, which, args, r);
    case Control::kReturn:
    case Control::kBreak: return RunLeave(env, which, args, r);
    case Control::kIf:
    case Control::kNone: break;
  }
  return false;
}

// A site shaped for a control builtin (ShapeControl) whose name means that
// builtin, its arguments evaluated, run here in the command's frame as the
// builtin would run it; false, nothing done, for the builtin to run it (an
// if whose condition is not a boolean converts or fails there).
template <class Params>
[[gnu::always_inline]] inline bool RunControl(Env& env, const Params& ps, Control marked,
                                              ArgSpan args, Result& r) {
  const ControlShape shape = ps.shape();
  if (shape.control == Control::kNone || marked != shape.control) return false;
  if (shape.control != Control::kIf) return RunOtherControl(env, shape.control, args, r);
  if (args[0].kind() != Kind::Bool) return false;
  if (args[0].boolean())
    EvalBlockInto(env, args[1].as<Block>(), args, r);
  else if (shape.elseAt)
    EvalBlockInto(env, args[shape.elseAt].as<Block>(), args, r);
  else
    SetValue(r, Value());
  return true;
}

// The branch of an if, `code`, one command (BlockCode::sole), when the if's
// frame is only counted (`pending` frames under the branch, the if's among
// them): when the command's name means return or break, or a
// builtin with a fast entry that does not bind in its caller's frame and
// that answers, that command alone is run, its outcome the branch's, into
// `r`. Nothing can tell: the if's frame would bind only the branch's
// arguments, which the command does not read (it reads no special name),
// and popping it would drop the command's RESULT and a return's record; a
// break ends the branch's block only, its value the block's. The frames are
// counted as the branch would push them, the native stack checked as a
// block checks it, and the command's step counted. False, with nothing done
// or counted, otherwise.
[[gnu::noinline]] bool BranchInPlace(Env& env, const BlockCode& code, size_t pending, Result& r) {
  const CodeSite* s = code.sole;
  if (!env.Fits(pending + frames::kCommand) || env.StackLow()) return false;
  const Value* found = env.Find(s->name);
  if (!found || found->kind() != Kind::Proc) return false;
  const Proc* p = found->as<Proc>();
  const Control marked = p->control;
  if (marked == Control::kReturn || marked == Control::kBreak) {
    if (s->count > 1 || s->control.control != marked || !env.TickCheap()) return false;
    Value v = Carried(env, SiteParams(code, *s));
    if (marked == Control::kReturn) {
      r.effect = Effect::Return(v);
      r.value = std::move(v);
    } else {
      SetValue(r, std::move(v));
    }
    return true;
  }
  if (!FastInPlace(found, *s) || !env.TickCheap()) return false;
  return AnswerInPlace(env, code, *s, p, r);
}

// An if site (ShapeControl) whose name means the builtin `if`, its
// parameters values, lookups, leaves or nests, when its frame fits: the
// condition runs with the frame counted, not pushed (a bracket that must run
// code pushes it, see RealFrame). A false condition with no else block ends the command
// there: nothing ran in the frame but the condition, and the builtin would
// only have popped it. Otherwise the rest of the parameters (blocks, and the
// word before an else block) are taken as they are, the frame is pushed if
// it was not, and the branch runs in it as RunControl runs it, or, for a
// condition that is not a boolean, the builtin.
template <class Params>
[[gnu::noinline]] void RunIf(Env& env, const Params& ps, NativeFn fn, ArgSpan args, Result& r) {
  ArgStack& stack = env.args;
  const uint32_t n = ps.count();
  const ArgStack::Mark mark = stack.Reserve(n);
  Value* base = stack.top();
  size_t pending = frames::kCommand;  // the command's frame, until pushed
  if (!ps.Push(env, 0, args, r, &pending)) [[unlikely]] {
    if (!pending) env.Pop();
    stack.PopTo(mark);
    r.value = Value();
    return;
  }
  const Value& c = base[0];
  if (c.kind() == Kind::Bool && !c.boolean() && !ps.shape().elseAt) {
    if (!pending) env.Pop();
    stack.PopTo(mark);
    SetValue(r, Value());
    return;
  }
  if (pending && c.kind() == Kind::Bool) {
    const uint32_t at = c.boolean() ? 1 : ps.shape().elseAt;
    const Value* block = at ? ps.Literal(at) : nullptr;
    if (block && block->kind() == Kind::Block) {
      const BlockCode& branch = CodeOf(block->as<Block>());
      if (branch.sole && BranchInPlace(env, branch, pending, r)) {
        stack.PopTo(mark);
        return;
      }
    }
  }
  for (uint32_t i = 1; i < n; ++i) ps.PushPlain(env, i);
  const ArgSpan params(base, n);
  if (pending) env.PushFrames(pending);
  if (!RunControl(env, ps, Control::kIf, params, r)) r = fn(env, params);
  env.Pop();
  stack.PopTo(mark);
}

// A command whose order's name is `name`, bound to `found` (or to nothing),
// its step counted.
template <class Params>
[[gnu::noinline]] void RunNamed(Env& env, const Params& ps, ArgSpan args, Result& r, Symbol* name,
                                const Value* found) {
  if (!found || found->isNil()) [[unlikely]] {
    r = NilOrder(name->name);
    return;
  }
  ArgStack& stack = env.args;
  const uint32_t n = ps.count();
  if (found->kind() == Kind::Proc && found->as<Proc>()->fn) [[likely]] {
    // A builtin: what calling it takes (its entries and its control mark)
    // is read now, so it is not held; a parameter that rebinds the name,
    // freeing the Proc, cannot change the call.
    const Proc* p = found->as<Proc>();
    const NativeFn fn = p->fn;
    const FastFn fast = p->fast;
    const Control marked = p->control;
    if ((marked == Control::kReturn || marked == Control::kBreak) && ps.simple() && n <= 1 &&
        ps.shape().control == marked && env.Fits(frames::kCommand)) {
      LeaveHere(env, ps, marked, r);
      return;
    }
    if (!env.PushFrame()) [[unlikely]] {
      r = CallOverflow(env);
      return;
    }
    const ArgStack::Mark mark = stack.Reserve(n);
    Value* base = stack.top();
    const ArgSpan params(base, n);
    if (ps.simple()) {
      PushAllPlain(env, ps, base, n);
    } else {
      if (!PushParams(env, ps, args, r, mark)) [[unlikely]]
        return;
      if (fast && env.TopUntouched()) {
        // The parameters left the command's frame as it was pushed, and the
        // fast entry reads no frame: it runs with the frame gone, as if never
        // pushed; not handled, the same clean frame comes back for the full
        // entry (it fitted a moment ago).
        env.Pop();
        if (fast(env, params, r.value)) {
          stack.PopTo(mark);
          return;
        }
        (void)env.PushFrame();
      }
    }
    if (!RunControl(env, ps, marked, params, r)) r = fn(env, params);
    // The frame first: it may view the arguments as "1".."n".
    env.Pop();
    stack.PopTo(mark);
    return;
  }
  if (found->kind() == Kind::Defined && ps.pure() && CallProcedure(env, ps, *found, args, r))
    return;
  // Held: the parameters, or the call itself, may rebind the name.
  Value callee = *found;
  if (!env.PushFrame()) [[unlikely]] {
    r = CallOverflow(env);
    return;
  }
  const ArgStack::Mark mark = stack.Reserve(n);
  Value* base = stack.top();
  if (!PushParams(env, ps, args, r, mark)) [[unlikely]]
    return;
  // Only builtins have fast entries or control marks (they are given when a
  // builtin is registered), so what is left is called as it is.
  Call(env, callee, ArgSpan(base, n), r);
  env.Pop();
  stack.PopTo(mark);
}

// A bracketed command, in a frame of its own around its command's (whose
// overflow is recorded and returned, not offered to a rescuer).
template <class Params>
void RunBracket(Env& env, const Params& ps, ArgSpan args, Result& r) {
  if (!env.PushFrame()) [[unlikely]] {
    BracketOverflow(env, r);
    return;
  }
  RunCommand(env, ps, args, r);
  env.Pop();
}

void RunSite(Env& env, const BlockCode& code, const CodeSite& s, ArgSpan args, Result& r) {
  if (s.bracket)
    RunBracket(env, SiteParams(code, s), args, r);
  else
    RunCommand(env, SiteParams(code, s), args, r);
}

// A command met outside any block's code.
void RunLoose(Env& env, const Command* c, ArgSpan args, Result& r) {
  if (c->kind == Kind::Evaluation)
    RunBracket(env, TreeParams(c), args, r);
  else
    RunCommand(env, TreeParams(c), args, r);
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
  Result k = Eval(env, g->key, {});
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
    Result r = Eval(env, e, args);
    if (!r.ok()) return r;
    items.push_back(std::move(r.value));
  }
  return MakeList(std::move(items));
}

// Rescue: a rescuer's block in a frame of its own, always pushed, with the
// higher depth limit while it runs.
Result RunRescue(Env& env, const Rescue* rescue, ArgSpan args) {
  static_assert(frames::kRescuer == 1);
  (void)env.Push();
  env.Rescuing = true;
  (void)env.Printi("Rescuing.\n");
  Result r;
  EvalBlockInto(env, rescue->block.as<Block>(), args, r);
  env.Rescuing = false;
  env.Pop();
  return r;
}

// Overload: the target chosen by the arguments' type names, held while it
// runs (it may change the table).
Result CallOverload(Env& env, const Overload* o, ArgSpan args) {
  Result failure;
  Value target = ChooseOverload(env, o, args, failure);
  if (target.isNil()) return failure;
  Result r;
  Call(env, target, args, r);
  return r;
}

static_assert(frames::kCommand == 1 && frames::kBracket == 1 && frames::kCall == 1,
              "the runner pushes these one PushFrame each");

}  // namespace

Result Eval(Env& env, const Value& v, ArgSpan args) {
  Result r;
  switch (v.kind()) {
    case Kind::Command:
    case Kind::Evaluation: RunLoose(env, v.as<Command>(), args, r); return r;
    case Kind::Getter: return EvalGetter(env, v.as<Getter>());
    case Kind::Block: EvalBlockInto(env, v.as<Block>(), args, r); return r;
    case Kind::Defined: CallDefined(env, v.as<Defined>(), args, r); return r;
    case Kind::Proc: {
      const Proc* p = v.as<Proc>();
      return p->fn ? p->fn(env, args) : p->host->Call(env, args);
    }
    case Kind::List: return EvalList(env, v.as<List>(), args);
    case Kind::Rescue: return RunRescue(env, v.as<Rescue>(), args);
    case Kind::Overload: return CallOverload(env, v.as<Overload>(), args);
    case Kind::Comment:
    case Kind::Nil:
    case Kind::Unbound: return r;
    default: return v;  // Bool, Int, the texts, Map, Error evaluate to themselves
  }
}

Result EvalBlock(Env& env, const Block* b, ArgSpan args) {
  Result r;
  EvalBlockInto(env, b, args, r);
  return r;
}

BlockPasses::BlockPasses(Env& env, const Block* b, ArgSpan args, bool rebind)
    : env_(env), block_(b), args_(args), sole_(nullptr), rebind_(rebind) {}

bool BlockPasses::Run(Result& r) {
  // Each pass binds the block's arguments again, as a block's evaluation
  // does; binding them again over themselves costs a few compares.
  (void)sole_;
  (void)rebind_;
  (void)bound_;
  EvalBlockInto(env_, block_, args_, r);
  return r.ok();
}

namespace {

// A loop's condition, its arguments bound: a block of one command (as most
// conditions are) runs its command straight, without looking its statement
// up in the block's code.
[[gnu::always_inline]] inline void RunCondition(Env& env, const BlockCode& code, ArgSpan args,
                                                Result& r) {
  const CodeSite* sole = code.sole;
  if (!sole) {
    RunStatements(env, code, args, r);
    return;
  }
  bool ran = false;
  StatementLoop(
      env, r,
      [&](Result& out) {
        if (ran) return false;
        ran = true;
        RunCommand(env, SiteParams(code, *sole), args, out);
        return true;
      },
      [&](const Value& error) { TraceStatement(env, error, code.where, 0); });
}

// The condition's value is judged before its effect; a body that ends with
// an effect ends the loop with it.
//
// Each pass runs both blocks as a block's evaluation would, but the native
// stack is checked, and the code fetched, once: every pass starts at the
// same depth of the stack. Both run into `r`.
void WhileInto(Env& env, const Block* condition, const Block* body, ArgSpan args, Result& r) {
  if (env.StackLow()) [[unlikely]] {
    r = StackOverflow(env);
    return;
  }
  const BlockCode& condCode = CodeOf(condition);
  const BlockCode& bodyCode = CodeOf(body);
  Value last;
  for (;;) {
    env.BindArgs(args);
    RunCondition(env, condCode, args, r);
    const Value& c = r.value;
    if (c.kind() == Kind::Bool ? !c.boolean() : !ValToBool(c)) {
      SetValue(r, std::move(last));
      return;
    }
    if (!r.ok()) return;
    env.BindArgs(args);
    RunStatements(env, bodyCode, args, r);
    if (!r.ok()) return;
    last = std::move(r.value);
  }
}

}  // namespace

Result RunWhile(Env& env, const Block* condition, const Block* body, ArgSpan args) {
  Result r;
  WhileInto(env, condition, body, args, r);
  return r;
}

Result EvalStatements(Env& env, StatementSource& source, ArgSpan args) {
  if (env.StackLow()) return StackOverflow(env);
  env.BindArgs(args);
  Result r;
  bool first = true;
  // Between two top-level statements nothing runs: unused names and cycles
  // can go.
  StatementLoop(
      env, r,
      [&](Result& out) {
        if (!first) env.BetweenStatements();
        first = false;
        Value s = source.Next();
        if (s.isNil()) return false;
        if (s.kind() == Kind::Command || s.kind() == Kind::Evaluation)
          RunLoose(env, s.as<Command>(), args, out);
        else
          out = Eval(env, s, args);
        return true;
      },
      [&](const Value& error) { TraceTop(env, error, source.Where()); });
  return r;
}

// No builtin runs in place.
uint8_t InlineOpOf(NativeFn) { return 0; }

// The tree walker's records: never made here.
struct CommandCache {};
struct BodyPlan {};
void FreeCommandCache(CommandCache* cache) { delete cache; }
void FreeBodyPlan(BodyPlan* plan) { delete plan; }

}  // namespace quelm
