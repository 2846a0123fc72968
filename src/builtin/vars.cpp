// Variables: let, set and get.
#include "builtins.h"

namespace quelm {

bool letFast(Env& env, ArgSpan args, Value& out) {
  if (args.size() < 2) return false;
  Symbol* s = FastName(args[0]);
  // The caller's frame is the top one while the command's is left out.
  if (!s || !env.Bind(s, args[1], 0)) return false;
  out = args[1];
  return true;
}
Result let(Env& env, ArgSpan args) {
  if (args.size() < 2) return env.FailString("def needs at 2 arguments");
  if (args[0].isNil()) return env.FailString("def $1 is nil");
  // In the caller's frame: the innermost command or procedure running the statement.
  Symbol* name = env.NameOf(args[0]);
  if (!name) return env.Stopped();
  return env.Define(name, args[1], 1);
}

bool setFast(Env& env, ArgSpan args, Value& out) {
  if (args.size() < 2) return false;
  Symbol* s = FastName(args[0]);
  const Value* v = s ? env.Find(s) : nullptr;
  if (!v) return false;
  *const_cast<Value*>(v) = args[1];
  out = args[1];
  return true;
}
Result set(Env& env, ArgSpan args) {
  if (args.size() < 2) return env.FailString("set needs at 2 arguments");
  if (args[0].isNil()) return env.FailString("set $1 is nil");
  // Only a name some frame binds can be set, so an unknown one is not interned.
  bool stopped = false;
  Symbol* name = env.FindNameOf(args[0], stopped);
  if (stopped) return env.Stopped();
  return env.Set(name, args[1]);
}

bool getFast(Env& env, ArgSpan args, Value& out) {
  if (args.empty()) return false;
  Symbol* s = FastName(args[0]);
  if (!s) return false;
  const Value* v = env.Find(s);
  out = v ? *v : Value();
  return true;
}
Result get(Env& env, ArgSpan args) {
  if (args.empty()) return env.FailString("get needs at least 1 argument");
  if (args[0].isNil()) return env.FailString("get: name is nil");
  bool stopped = false;
  Symbol* name = env.FindNameOf(args[0], stopped);
  if (stopped) return env.Stopped();
  return name ? env.Lookup(name) : Value();
}

}  // namespace quelm
