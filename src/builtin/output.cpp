// Output commands: print, write, expand and p.
#include <cstdio>

#include "builtins.h"

namespace quelm {

Result print_(Env& env, ArgSpan args) {
  TextArg tmpl;
  Value err = Args(args, {Dest::Text(tmpl)});
  if (!err.isNil()) return env.FailString("printf: ${1}", {err});
  Value failure;
  int64_t n = env.Printi(tmpl.view, args.subspan(1), &failure);
  // A writer's failure is returned, never recorded on a frame.
  if (!failure.isNil()) return {Value::Integer(n), Effect::Fail(failure)};
  return Value::Integer(n);
}

Result write(Env& env, ArgSpan args) {
  TextArg text;
  Value err = Args(args, {Dest::Text(text)});
  if (!err.isNil()) return env.FailString("write: ${1}", {err});
  Value failure;
  int64_t n = env.Write(text.view, &failure);
  if (!failure.isNil()) return {Value::Integer(n), Effect::Fail(failure)};
  return Value::Integer(n);
}

Result expand(Env& env, ArgSpan args) {
  TextArg tmpl;
  Value err = Args(args, {Dest::Text(tmpl)});
  if (!err.isNil()) return Failed(env, err);
  return MakeString(env.Interpolate(tmpl.view));
}

// Debugging output to standard error (or the environment's diagnostic writer,
// when a host set one): "(KIND,ADDRESS) " per argument.
Result p(Env& env, ArgSpan args) {
  std::string line;
  char buf[64];
  for (const Value& v : args) {
    unsigned kind = v.isNil() ? 0 : static_cast<unsigned>(v.kind());
    auto addr = v.isNil() ? uintptr_t{0} : reinterpret_cast<uintptr_t>(v.identity());
    std::snprintf(buf, sizeof buf, "(0x%x,0x%jx) ", kind, static_cast<uintmax_t>(addr));
    line += buf;
  }
  line += '\n';
  if (env.Err) {
    Value ignored;
    (void)env.Err->Write(line, &ignored);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return {};
}

}  // namespace quelm
