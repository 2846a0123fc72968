// The text-keyed table behind maps and overloads: every way of storing and
// finding a key agrees, through growth, copies and clearing.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "value.h"

namespace quelm {
namespace {

std::string KeyOf(int i) { return "key" + std::to_string(i); }

// Stores 2000 keys, each through one of the four ways of adding; finds every
// one through each way of looking up, with an equal text made afresh.
TEST(Table, EveryRouteFindsEveryKeyAsTheTableGrows) {
  Table t;
  constexpr int kKeys = 2000;
  for (int i = 0; i < kKeys; ++i) {
    const std::string k = KeyOf(i);
    switch (i % 4) {
      case 0: t[k] = Value::Integer(i); break;
      case 1: t[MakeString(k)] = Value::Integer(i); break;
      case 2: t[MakeWord(k)] = Value::Integer(i); break;
      default: EXPECT_TRUE(t.emplace(k, Value::Integer(i)).second); break;
    }
  }
  ASSERT_EQ(t.size(), static_cast<size_t>(kKeys));
  for (int i = 0; i < kKeys; ++i) {
    const std::string k = KeyOf(i);
    const Value fresh = MakeString(k);
    for (Table::iterator it :
         {t.find(k), t.find(*fresh.as<Str>()), t.find(fresh.as<Str>()->Hashed())}) {
      ASSERT_NE(it, t.end()) << k;
      EXPECT_EQ(it->first.view(), k);
      EXPECT_EQ(it->second.integer(), i);
    }
  }
  EXPECT_EQ(t.find("key"), t.end());
  EXPECT_EQ(t.find(std::string_view("key1\0", 5)), t.end());

  // Walking visits each key once, and every stored key is a String, whatever
  // kind of text it was stored with.
  std::set<std::string> seen;
  for (const auto& [k, v] : t) {
    EXPECT_EQ(k.str.kind(), Kind::String);
    EXPECT_TRUE(seen.insert(std::string(k)).second) << k.view();
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kKeys));
}

TEST(Table, ReplacingAddsNoEntryAndEmplaceKeepsTheOldValue) {
  Table t;
  t["k"] = Value::Integer(1);
  t[MakeWord("k")] = Value::Integer(2);
  EXPECT_FALSE(t.emplace("k", Value::Integer(3)).second);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.find("k")->second.integer(), 2);
  // Reading through [] adds the key holding none.
  EXPECT_TRUE(t["new"].isNil());
  EXPECT_EQ(t.size(), 2u);
}

// Keys differing only after a zero byte, or empty, are keys of their own.
TEST(Table, KeysAreBytes) {
  Table t;
  const std::string_view a("a\0b", 3), b("a\0c", 3);
  t[a] = Value::Integer(1);
  t[b] = Value::Integer(2);
  t[""] = Value::Integer(3);
  t["a"] = Value::Integer(4);
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(t.find(a)->second.integer(), 1);
  EXPECT_EQ(t.find(b)->second.integer(), 2);
  EXPECT_EQ(t.find("")->second.integer(), 3);
  EXPECT_EQ(t.find("a")->second.integer(), 4);
}

TEST(Table, CopiesAreIndependentAndClearedTablesAreReusable) {
  Table t;
  for (int i = 0; i < 100; ++i) t[KeyOf(i)] = Value::Integer(i);
  Table copy(t);
  copy["extra"] = Value::Integer(-1);
  copy[KeyOf(5)] = Value::Integer(-5);
  EXPECT_EQ(t.size(), 100u);
  EXPECT_EQ(t.find("extra"), t.end());
  EXPECT_EQ(t.find(KeyOf(5))->second.integer(), 5);
  EXPECT_EQ(copy.size(), 101u);
  EXPECT_EQ(copy.find(KeyOf(99))->second.integer(), 99);

  t.clear();
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.find(KeyOf(1)), t.end());
  t[KeyOf(1)] = Value::Integer(7);
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.find(KeyOf(1))->second.integer(), 7);
  EXPECT_EQ(copy.find(KeyOf(1))->second.integer(), 1);

  Table empty;
  EXPECT_EQ(empty.find("x"), empty.end());
  Table assigned;
  assigned = copy;
  EXPECT_EQ(assigned.size(), 101u);
  EXPECT_EQ(assigned.find("extra")->second.integer(), -1);
}

}  // namespace
}  // namespace quelm
