// Variables: let, set and get.
#include "builtins.h"

namespace quelm {

Result let(Env& env, ArgSpan args) {
  if (args.size() < 2) return env.FailString("def needs at 2 arguments");
  if (args[0].isNil()) return env.FailString("def $1 is nil");
  // In the caller's frame: the innermost command or procedure running the statement.
  Symbol* name = env.NameOf(args[0]);
  if (!name) return env.Stopped();
  return env.Define(name, args[1], 1);
}

Result set(Env& env, ArgSpan args) {
  if (args.size() < 2) return env.FailString("set needs at 2 arguments");
  if (args[0].isNil()) return env.FailString("set $1 is nil");
  Symbol* name = env.NameOf(args[0]);
  if (!name) return env.Stopped();
  return env.Set(name, args[1]);
}

Result get(Env& env, ArgSpan args) {
  if (args.empty()) return env.FailString("get needs at least 1 argument");
  if (args[0].isNil()) return env.FailString("get: name is nil");
  Symbol* name = env.NameOf(args[0]);
  if (!name) return env.Stopped();
  return env.Lookup(name);
}

}  // namespace quelm
