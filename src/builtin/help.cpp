// Help texts: help, explain, and registering a native procedure.
#include "builtins.h"

namespace quelm {

// Prints the text filed under a name and returns it. The name "all" lists the whole table instead
// and returns no text, so an entry itself called "all" cannot be printed alone.
Result help(Env& env, ArgSpan args) {
  TextArg name;
  Value err = Args(args, {Dest::Text(name)});
  if (!err.isNil()) return Failed(env, err);
  Value nameValue = MakeString(name.view);
  Value h = env.Lookup(env.syms.help);
  // HELP rebound to something that is not a map counts as no HELP at all.
  if (h.kind() != Kind::Map) {
    (void)env.Printi("help: $1:No help available 1.\n", {nameValue});
    return {};
  }
  const Table& table = h.as<Map>()->table;
  if (name.view == "all") {
    // The keys come from this same table, so the find below is not compared with end().
    Value keys = SortedKeys(table);
    const List* l = keys.as<List>();
    for (size_t i = 0; i < l->size(); ++i) {
      auto it = table.find(l->at(i).as<Str>()->view());
      (void)env.Printi("$1: $2\n", {l->at(i), it->second});
    }
    return {};
  }
  auto it = table.find(name.view);
  if (it == table.end()) {
    (void)env.Printi("help: $1:No help available 2.\n", {nameValue});
    return {};
  }
  Value text = it->second;
  (void)env.Printi("help: $1:\n$2\n", {nameValue, text});
  return text;
}

Result explain(Env& env, ArgSpan args) {
  TextArg name;
  Value text;
  Value err = Args(args, {Dest::Text(name), Dest::Of(Kind::String, text)});
  if (!err.isNil()) return Failed(env, err);
  Value h = env.Lookup(env.syms.help);
  // Any other value under HELP gives way to a new map. An existing map is changed in place, and an
  // earlier text for the same name is overwritten.
  if (h.kind() != Kind::Map) h = Value(new Map);
  h.as<Map>()->table[std::string(name.view)] = text;
  (void)env.Define(env.syms.help, h, -1);
  return text;
}

void Env::Register(std::string_view name, NativeFn f, std::string_view helpText,
                   const ProcEntries& entries) {
  // The entries are filled in before Define makes the procedure reachable by name.
  auto* proc = new Proc(f);
  proc->inlineOp = InlineOpOf(f);
  proc->fast = entries.fast;
  proc->fastBinds = entries.binds;
  proc->control = entries.control;
  proc->update = entries.update;
  proc->assign = entries.assign;
  (void)Define(name, Value(proc), -1);
  // Calls explain directly, as a command would, and drops its result.
  Value args[2] = {MakeString(name), MakeString(helpText)};
  (void)explain(*this, ArgSpan(args, 2));
}

}  // namespace quelm
