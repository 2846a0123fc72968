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
  // Only a name some frame binds can be set, so an unknown one is not interned.
  bool stopped = false;
  Symbol* name = env.FindNameOf(args[0], stopped);
  if (stopped) return env.Stopped();
  return env.Set(name, args[1]);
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
