// Variables: let, set and get.
#include "builtins.h"

namespace quelm {

Result let(Env& env, ArgSpan args) {
  if (args.size() < 2) return env.FailString("def needs at 2 arguments");
  if (args[0].isNil()) return env.FailString("def $1 is nil");
  // In the caller's frame: the innermost command or procedure running the statement.
  return env.Define(env.syms.NameOf(args[0]), args[1], 1);
}

Result set(Env& env, ArgSpan args) {
  if (args.size() < 2) return env.FailString("set needs at 2 arguments");
  if (args[0].isNil()) return env.FailString("set $1 is nil");
  return env.Set(env.syms.NameOf(args[0]), args[1]);
}

Result get(Env& env, ArgSpan args) {
  if (args.empty()) return env.FailString("get needs at least 1 argument");
  if (args[0].isNil()) return env.FailString("get: name is nil");
  return env.Lookup(env.syms.NameOf(args[0]));
}

}  // namespace quelm
