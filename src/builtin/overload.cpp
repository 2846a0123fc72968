// Command overloads: overload.
#include "builtins.h"

namespace quelm {

// Reads the name and the target, then hands DefineOverload everything from the third argument on,
// refusing a call that has just two.
Result overload(Env& env, ArgSpan args) {
  TextArg name;
  Value target;
  Value err = Args(args, {Dest::Text(name), Dest::Any(target)});
  if (!err.isNil()) return Failed(env, err);
  if (args.size() == 2) return env.FailString("overload needs at least 3 arguments");
  return env.DefineOverload(std::string(name.view), target, args.subspan(2));
}

}  // namespace quelm
