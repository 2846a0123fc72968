// Lists: list, ladd, lget, lset, llen, lsort, lslice and leach.
#include "builtins.h"

namespace quelm {

bool listFast(Env&, ArgSpan args, Value& out) {
  out = MakeList(std::vector<Value>(args.begin(), args.end()));
  return true;
}
Result list(Env&, ArgSpan args) { return MakeList(std::vector<Value>(args.begin(), args.end())); }

// Returns false with out untouched when the first argument is not a list or the element is
// missing; ladd then has the conversion and the error report to itself. Arguments after the second
// are ignored.
bool laddFast(Env&, ArgSpan args, Value& out) {
  if (args.size() < 2 || args[0].kind() != Kind::List) return false;
  out = args[0].as<List>()->Append(args[1]);
  return true;
}
// Here rest starts after the list, so rest[0] is the element that ladd finds in args[1].
bool laddUpdate(ArgSpan rest, Value& self) {
  return !rest.empty() && self.kind() == Kind::List && List::AppendInPlace(self, rest[0]);
}
Result ladd(Env& env, ArgSpan args) {
  if (args.size() >= 2 && args[0].kind() == Kind::List) return args[0].as<List>()->Append(args[1]);
  Value l, v;
  Value err = Args(args, {Dest::Of(Kind::List, l), Dest::Any(v)});
  if (!err.isNil()) return Failed(env, err);
  return l.as<List>()->Append(std::move(v));
}

bool lgetFast(Env&, ArgSpan args, Value& out) {
  if (args.size() < 2 || args[0].kind() != Kind::List || args[1].kind() != Kind::Int) return false;
  const List* list = args[0].as<List>();
  const int64_t i = args[1].integer();
  // With 3 elements, 0 to 2 pass, while 3 and -1 return false and leave the "index out of range"
  // error to lget.
  if (i < 0 || static_cast<uint64_t>(i) >= list->size()) return false;
  out = list->at(static_cast<size_t>(i));
  return true;
}
Result lget(Env& env, ArgSpan args) {
  Value l;
  int64_t i = 0;
  // Arguments that already have the right kinds skip the general binding; others go through Args,
  // which fills the same two variables.
  if (args.size() >= 2 && args[0].kind() == Kind::List && args[1].kind() == Kind::Int) {
    l = args[0];
    i = args[1].integer();
  } else {
    Value err = Args(args, {Dest::Of(Kind::List, l), Dest::Int64(i)});
    if (!err.isNil()) return Failed(env, err);
  }
  const List* list = l.as<List>();
  if (i < 0 || static_cast<uint64_t>(i) >= list->size())
    return env.FailString("index out of range");
  return list->at(static_cast<size_t>(i));
}

bool lsetFast(Env&, ArgSpan args, Value& out) {
  if (args.size() < 3 || args[0].kind() != Kind::List || args[1].kind() != Kind::Int) return false;
  List* list = args[0].as<List>();
  const int64_t i = args[1].integer();
  if (i < 0 || static_cast<uint64_t>(i) >= list->size()) return false;
  // Changes the list itself, not a copy, and then yields what the slot now holds.
  list->Set(static_cast<size_t>(i), args[2]);
  out = list->at(static_cast<size_t>(i));
  return true;
}
Result lset(Env& env, ArgSpan args) {
  Value l, v;
  int64_t i = 0;
  if (args.size() >= 3 && args[0].kind() == Kind::List && args[1].kind() == Kind::Int) {
    l = args[0];
    i = args[1].integer();
    v = args[2];
  } else {
    Value err = Args(args, {Dest::Of(Kind::List, l), Dest::Int64(i), Dest::Any(v)});
    if (!err.isNil()) return Failed(env, err);
  }
  List* list = l.as<List>();
  if (i < 0 || static_cast<uint64_t>(i) >= list->size())
    return env.FailString("index out of range");
  list->Set(static_cast<size_t>(i), std::move(v));
  // Read back from the slot because v was moved from on the line above.
  return list->at(static_cast<size_t>(i));
}

bool llenFast(Env&, ArgSpan args, Value& out) {
  if (args.empty() || args[0].kind() != Kind::List) return false;
  out = Value::Integer(static_cast<int64_t>(args[0].as<List>()->size()));
  return true;
}
Result llen(Env& env, ArgSpan args) {
  Value l;
  Value err = Args(args, {Dest::Of(Kind::List, l)});
  if (!err.isNil()) return Failed(env, err);
  return Value::Integer(static_cast<int64_t>(l.as<List>()->size()));
}

Result lsort(Env& env, ArgSpan args) {
  Value l;
  Value err = Args(args, {Dest::Of(Kind::List, l)});
  if (!err.isNil()) return Failed(env, err);
  Value sorted = SortStrings(l, &env);
  // A nil result means the sort was stopped, as an empty list would still be a List value.
  if (sorted.isNil()) return env.Stopped();
  return sorted;
}

Result lslice(Env& env, ArgSpan args) {
  Value l;
  int64_t from = 0, to = 0;
  Value err = Args(args, {Dest::Of(Kind::List, l), Dest::Int64(from), Dest::Int64(to)});
  if (!err.isNil()) return Failed(env, err);
  const List* list = l.as<List>();
  const auto n = static_cast<int64_t>(list->size());
  // Without this return, n - 1 would be -1 for an empty list, and the casts below would turn it
  // into a huge position.
  if (n == 0) return l;
  // A negative index acts as the last position; the end is exclusive and at
  // most the last position, so a slice never holds the last element.
  if (from < 0 || from >= n) from = n - 1;
  if (to < 0 || to >= n) to = n - 1;
  // Bounds in the wrong order are exchanged after clamping. With 5 elements, from 7 and to 2
  // become 4 and 2, then 2 and 4, which selects positions 2 and 3.
  if (from > to) std::swap(from, to);
  return list->Slice(static_cast<size_t>(from), static_cast<size_t>(to));
}

// Runs the block once per element with the index and the element bound to the two given words, and
// returns the list itself when the passes run out.
Result leach(Env& env, ArgSpan args) {
  Value l, key, name, body;
  Value err = Args(args, {Dest::Of(Kind::List, l), Dest::Of(Kind::Word, key),
                          Dest::Of(Kind::Word, name), Dest::Of(Kind::Block, body)});
  if (!err.isNil()) return Failed(env, err);
  const List* list = l.as<List>();
  const Block* block = body.as<Block>();
  Symbol* keySym = env.syms.Intern(*key.as<Str>());
  Symbol* nameSym = env.syms.Intern(*name.as<Str>());
  // The count is taken once, so elements appended by the block get no pass of their own. Elements
  // are read from the live list, so a slot replaced ahead of the loop shows its new value.
  const size_t n = list->size();
  BlockPasses passes(env, block, args, keySym->special || nameSym->special);
  for (size_t i = 0; i < n; ++i) {
    // A pass may run no command at all (an empty body) and so never tick.
    if (!env.KeepGoing()) [[unlikely]]
      return env.Stopped();
    // Both names are bound anew before each pass from the loop's own counter, so a block that
    // assigns to them does not disturb the iteration.
    env.DefineTop(keySym, Value::Integer(static_cast<int64_t>(i)));
    env.DefineTop(nameSym, list->at(i));
    Result r;
    // When Run returns false the loop ends early, and r holds the result to hand back.
    if (!passes.Run(r)) return r;
  }
  return l;
}

}  // namespace quelm
