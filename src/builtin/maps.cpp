// Maps keyed by text: map, mget, mset, mkeys and meach.
#include "builtins.h"

namespace quelm {

Result map_(Env&, ArgSpan args) {
  Value m(new Map);
  Table& table = m.as<Map>()->table;
  for (size_t i = 1; i < args.size(); i += 2) table[ToString(args[i - 1])] = args[i];
  return m;
}

namespace {
// Finds a key, using the hash a string argument keeps.
Table::iterator FindKey(Table& table, const Value& arg, std::string_view key) {
  if (arg.isText()) return table.find(arg.as<Str>()->Hashed());
  return table.find(key);
}
}  // namespace

Result mget(Env& env, ArgSpan args) {
  if (args.size() >= 2 && args[0].kind() == Kind::Map && args[1].isText() &&
      args[1].kind() != Kind::Comment) {
    Table& table = args[0].as<Map>()->table;
    auto it = table.find(args[1].as<Str>()->Hashed());
    if (it == table.end()) return {};
    return it->second;
  }
  Value m;
  TextArg key;
  Value err = Args(args, {Dest::Of(Kind::Map, m), Dest::Text(key)});
  if (!err.isNil()) return Failed(env, err);
  Table& table = m.as<Map>()->table;
  auto it = FindKey(table, args[1], key.view);
  if (it == table.end()) return {};
  return it->second;
}

Result mset(Env& env, ArgSpan args) {
  Value m, v;
  TextArg key;
  Value err = Args(args, {Dest::Of(Kind::Map, m), Dest::Text(key), Dest::Any(v)});
  if (!err.isNil()) return Failed(env, err);
  Table& table = m.as<Map>()->table;
  auto it = FindKey(table, args[1], key.view);
  if (it != table.end())
    it->second = v;
  else
    table.emplace(std::string(key.view), v);
  return v;
}

Result mkeys(Env& env, ArgSpan args) {
  Value m;
  Value err = Args(args, {Dest::Of(Kind::Map, m)});
  if (!err.isNil()) return Failed(env, err);
  std::vector<Value> keys;
  keys.reserve(m.as<Map>()->table.size());
  for (const auto& entry : m.as<Map>()->table) keys.push_back(MakeString(entry.first));
  return MakeList(std::move(keys));
}

Result meach(Env& env, ArgSpan args) {
  Value m, key, name, body;
  Value err = Args(args, {Dest::Of(Kind::Map, m), Dest::Of(Kind::Word, key),
                          Dest::Of(Kind::Word, name), Dest::Of(Kind::Block, body)});
  if (!err.isNil()) return Failed(env, err);
  // The loop visits a copy, so the block may change the map freely.
  std::vector<std::pair<Value, Value>> entries;
  entries.reserve(m.as<Map>()->table.size());
  for (const auto& [k, v] : m.as<Map>()->table) entries.emplace_back(MakeString(k), v);
  const Block* block = body.as<Block>();
  Symbol* keySym = env.syms.Intern(*key.as<Str>());
  Symbol* nameSym = env.syms.Intern(*name.as<Str>());
  for (auto& [k, v] : entries) {
    env.DefineTop(keySym, k);
    env.DefineTop(nameSym, v);
    Result r = EvalBlock(env, block, args);
    if (r.effect.flow != NormalFlow) return r;
  }
  return m;
}

}  // namespace quelm
