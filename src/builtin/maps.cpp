// Maps keyed by text: map, mget, mset, mkeys and meach.
#include "builtins.h"

namespace quelm {

namespace {
// The kinds a text destination takes as they are: their characters are the key.
bool PlainText(const Value& v) {
  return v.kind() == Kind::String || v.kind() == Kind::Word || v.kind() == Kind::Type;
}
}  // namespace

Result map_(Env& env, ArgSpan args) {
  Value m(new Map);
  Table& table = m.as<Map>()->table;
  std::string key;
  for (size_t i = 1; i < args.size(); i += 2) {
    if (PlainText(args[i - 1])) {
      table[args[i - 1]] = args[i];
    } else {
      key.clear();
      if (!AppendString(key, args[i - 1], &env)) return env.Stopped();
      table[key] = args[i];
    }
  }
  return m;
}

namespace {
// The general forms, kept apart so that the usual calls stay short.
[[gnu::noinline]] Result MgetBound(Env& env, ArgSpan args) {
  Value m;
  TextArg key;
  Value err = Args(args, {Dest::Of(Kind::Map, m), Dest::Text(key)});
  if (!err.isNil()) return Failed(env, err);
  const Table& table = m.as<Map>()->table;
  auto it = table.find(key.view);
  if (it == table.end()) return {};
  return it->second;
}

[[gnu::noinline]] Result MsetBound(Env& env, ArgSpan args) {
  Value m, v;
  TextArg key;
  Value err = Args(args, {Dest::Of(Kind::Map, m), Dest::Text(key), Dest::Any(v)});
  if (!err.isNil()) return Failed(env, err);
  m.as<Map>()->table[key.view] = v;
  return v;
}
}  // namespace

bool mgetFast(ArgSpan args, Value& out) {
  if (args.size() < 2 || args[0].kind() != Kind::Map || !PlainText(args[1])) return false;
  const Table& table = args[0].as<Map>()->table;
  auto it = table.find(*args[1].as<Str>());
  out = it == table.end() ? Value() : it->second;
  return true;
}
Result mget(Env& env, ArgSpan args) {
  // The usual call: a map and a text key, found by the hash the text keeps.
  if (args.size() >= 2 && args[0].kind() == Kind::Map && PlainText(args[1])) [[likely]] {
    const Table& table = args[0].as<Map>()->table;
    auto it = table.find(*args[1].as<Str>());
    if (it == table.end()) return {};
    return it->second;
  }
  return MgetBound(env, args);
}

Result mset(Env& env, ArgSpan args) {
  if (args.size() >= 3 && args[0].kind() == Kind::Map && PlainText(args[1])) [[likely]] {
    args[0].as<Map>()->table[args[1]] = args[2];
    return args[2];
  }
  return MsetBound(env, args);
}

Result mkeys(Env& env, ArgSpan args) {
  Value m;
  Value err = Args(args, {Dest::Of(Kind::Map, m)});
  if (!err.isNil()) return Failed(env, err);
  // Keys are Strings already, and texts never change: the list shares them.
  SlotVector keys;
  keys.reserve(m.as<Map>()->table.size());
  for (const auto& entry : m.as<Map>()->table) keys.push_back(entry.first.str);
  return MakeListFrom(std::move(keys));
}

Result meach(Env& env, ArgSpan args) {
  Value m, key, name, body;
  Value err = Args(args, {Dest::Of(Kind::Map, m), Dest::Of(Kind::Word, key),
                          Dest::Of(Kind::Word, name), Dest::Of(Kind::Block, body)});
  if (!err.isNil()) return Failed(env, err);
  // The loop visits a copy, so the block may change the map freely.
  std::vector<std::pair<Value, Value>> entries;
  entries.reserve(m.as<Map>()->table.size());
  for (const auto& [k, v] : m.as<Map>()->table) entries.emplace_back(k.str, v);
  const Block* block = body.as<Block>();
  Symbol* keySym = env.syms.Intern(*key.as<Str>());
  Symbol* nameSym = env.syms.Intern(*name.as<Str>());
  BlockPasses passes(env, block, args, keySym->special || nameSym->special);
  for (auto& [k, v] : entries) {
    // A pass may run no command at all (an empty body) and so never tick.
    if (!env.KeepGoing()) [[unlikely]]
      return env.Stopped();
    env.DefineTop(keySym, k);
    env.DefineTop(nameSym, v);
    Result r;
    if (!passes.Run(r)) return r;
  }
  return m;
}

}  // namespace quelm
