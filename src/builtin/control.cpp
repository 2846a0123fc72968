// Control flow and procedures: if, switch, while, to, do, rescue, ret/return,
// break, fail, val, nop, typeof and type.
#include <unordered_set>

#include "builtins.h"

namespace quelm {

namespace {
// The value carried by ret, return and break: none, the one argument, or a
// list of them all.
Value Carried(ArgSpan args) {
  if (args.empty()) return Value();
  if (args.size() == 1) return args[0];
  return MakeList(std::vector<Value>(args.begin(), args.end()));
}

// What `to` finds out about the printed forms of a procedure's parameters.
enum class Form {
  kPlain,    // each one is a text or a scalar, whose name is at hand
  kFixed,    // not all are, but none can change: the names can wait
  kMutable,  // some hold a list, a map or an overload, which can change
  kStopped,  // the run was stopped while they were looked at
};

// Looks at each object the parameters hold once, however often it is
// shared: the objects are few even when their printed forms are huge.
Form ParameterForms(Env& env, const std::vector<Value>& params) {
  std::vector<const Value*> todo;
  for (const Value& p : params)
    if (p.isObj() && !p.isText()) todo.push_back(&p);
  if (todo.empty()) return Form::kPlain;
  std::unordered_set<const Obj*> seen;
  auto add = [&](const Value& v) {
    if (v.isObj() && !v.isText() && seen.insert(v.obj()).second) todo.push_back(&v);
  };
  size_t looked = 0;
  while (!todo.empty()) {
    const Value& v = *todo.back();
    todo.pop_back();
    if (++looked % 4096 == 0 && !env.KeepGoing()) return Form::kStopped;
    switch (v.kind()) {
      case Kind::List:
      case Kind::Map:
      case Kind::Overload: return Form::kMutable;
      case Kind::Block:
        for (const Value& s : v.as<Block>()->stmts) add(s);
        break;
      case Kind::Command:
      case Kind::Evaluation:
        add(v.as<Command>()->order);
        for (const Value& p : v.as<Command>()->params()) add(p);
        break;
      case Kind::Getter: add(v.as<Getter>()->key); break;
      case Kind::Defined:
        for (const Value& p : v.as<Defined>()->params) add(p);
        add(v.as<Defined>()->body);
        break;
      case Kind::Rescue: add(v.as<Rescue>()->block); break;
      default: break;  // a procedure or an error prints the same for good
    }
  }
  return Form::kFixed;
}
}  // namespace

Result if_(Env& env, ArgSpan args) {
  const size_t n = args.size();
  if (n < 2) return env.FailString("if needs at least 2 arguments");
  if (n > 4) return env.FailString("if needs at most 4 arguments");
  bool cond = false;
  if (args[0].kind() == Kind::Bool) {
    cond = args[0].boolean();
  } else {
    Value err = Convert(args[0], Dest::Boolean(cond));
    if (!err.isNil()) return Failed(env, err);
  }
  if (args[1].kind() != Kind::Block) return env.FailString("if: second argument must be a block");
  // Any word in third place (customarily "else") is skipped.
  size_t elsePos = n > 2 && args[2].kind() == Kind::Word ? 3 : 2;
  bool hasElse = elsePos < n;
  if (hasElse && args[elsePos].kind() != Kind::Block)
    return env.FailString("if: missing else block");
  if (cond) return EvalBlock(env, args[1].as<Block>(), args);
  if (hasElse) return EvalBlock(env, args[elsePos].as<Block>(), args);
  return {};
}

Result switch_(Env& env, ArgSpan args) {
  const size_t n = args.size();
  if (n < 3) return env.FailString("switch needs at least 3 arguments");
  std::string value;
  if (!AppendString(value, args[0], &env)) return env.Stopped();
  std::string form;
  const Value* fallback = nullptr;
  // Pairs are checked only as they are reached.
  for (size_t i = 2; i < n; i += 2) {
    if (args[i].kind() != Kind::Block)
      return env.FailString("switch: argument ${1} is not a block",
                            {Value::Integer(static_cast<int64_t>(i))});
    const Value& c = args[i - 1];
    if (c.kind() == Kind::Word && c.as<Str>()->view() == "default") {
      if (fallback)
        return env.FailString("switch: duplicate default block ${1}",
                              {Value::Integer(static_cast<int64_t>(i))});
      fallback = &args[i];
      continue;
    }
    bool same;
    if (c.isText()) {
      same = c.as<Str>()->view() == value;
    } else {
      form.clear();
      if (!AppendString(form, c, &env)) return env.Stopped();
      same = form == value;
    }
    if (same) return EvalBlock(env, args[i].as<Block>(), args);
  }
  if (fallback) return EvalBlock(env, fallback->as<Block>(), args);
  return {};
}

Result while_(Env& env, ArgSpan args) {
  if (args.size() != 2) return env.FailString("while needs exactly 3 arguments");
  if (args[0].kind() != Kind::Block) return env.FailString("while condition must be a block");
  if (args[1].kind() != Kind::Block) return env.FailString("while body must be a block");
  return RunWhile(env, args[0].as<Block>(), args[1].as<Block>(), args);
}

Result to(Env& env, ArgSpan args) {
  const size_t n = args.size();
  if (n < 2) return env.FailString("to needs at least 2 arguments");
  TextArg name;
  Value err = Convert(args[0], Dest::Text(name));
  if (!err.isNil()) return Failed(env, err);
  if (args[n - 1].kind() != Kind::Block) return env.FailString("to: last argument must be a block");
  std::vector<Value> params(args.begin() + 1, args.end() - 1);
  std::vector<Symbol*> names;
  const Form form = ParameterForms(env, params);
  if (form == Form::kStopped) return env.Stopped();
  if (form != Form::kFixed) {
    names.reserve(params.size());
    for (const Value& param : params) {
      Symbol* s = env.NameOf(param);
      if (!s) return env.Stopped();
      names.push_back(s);
    }
  }
  Value d(new Defined(std::string(name.view), std::move(params), std::move(names), args[n - 1]));
  (void)env.Define(env.syms.Intern(name.view), d, 1);
  return d;
}

Result do_(Env& env, ArgSpan args) {
  TextArg name;
  Value list;
  Value err = Args(args, {Dest::Text(name), Dest::Of(Kind::List, list)});
  if (!err.isNil()) return Failed(env, err);
  Value found = env.Lookup(name.view);
  if (found.isNil())
    return env.FailString("Cannot evaluate unknown order: " + std::string(name.view));
  // No frame is pushed for the call, so only the native stack bounds a `do`
  // that calls `do` again (given a list that holds itself).
  if (env.StackLow()) return {Value(), env.Fail(env.OverflowError())};
  // A copy: the procedure may change the list's slots while it runs.
  const List* l = list.as<List>();
  std::vector<Value> items;
  items.reserve(l->size());
  for (size_t i = 0; i < l->size(); ++i) items.push_back(l->at(i));
  return Eval(env, found, ArgSpan(items));
}

Result rescue(Env& env, ArgSpan args) {
  Value block;
  Value err = Args(args, {Dest::Of(Kind::Block, block)});
  if (!err.isNil()) return Failed(env, err);
  return env.Prevent(block);
}

Result ret(Env& env, ArgSpan args) {
  Value v = Carried(args);
  Effect e = env.Return(v);
  return {std::move(v), std::move(e)};
}

Result break_(Env& env, ArgSpan args) {
  Value v = Carried(args);
  Effect e = env.Break(v);
  return {std::move(v), std::move(e)};
}

Result fail(Env& env, ArgSpan args) {
  if (args.empty()) return Failed(env, ErrorFromString("fail"));
  std::string message;
  if (!AppendString(message, args[0], &env)) return env.Stopped();
  return env.FailString(message, args.subspan(1));
}

bool valFast(Env&, ArgSpan args, Value& out) {
  if (args.empty()) return false;
  out = MakeList(std::vector<Value>(args.begin(), args.end()));
  return true;
}
Result val(Env& env, ArgSpan args) {
  if (args.empty()) return env.FailString("val requres at least one argument.");
  return MakeList(std::vector<Value>(args.begin(), args.end()));
}

bool nopFast(Env&, ArgSpan, Value& out) {
  out = Value();
  return true;
}
Result nop(Env&, ArgSpan) { return {}; }

bool typeofFast(Env&, ArgSpan args, Value& out) {
  if (args.empty()) return false;
  out = TypeOf(args[0]);
  return true;
}
Result typeof_(Env&, ArgSpan args) {
  Value v;
  Value err = Args(args, {Dest::Any(v)});
  if (!err.isNil()) return {Value(), Effect::Fail(err)};
  return TypeOf(v);
}

Result type_(Env& env, ArgSpan args) {
  Value v;
  Value err = Args(args, {Dest::Any(v)});
  if (!err.isNil()) return {Value(), Effect::Fail(err)};
  std::string form;
  if (!AppendString(form, v, &env)) return env.Stopped();
  return MakeType(form);
}

}  // namespace quelm
