// Printed forms of deeply nested values on a small native stack, and long
// work inside one command that stops when the run is interrupted.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "environment.h"
#include "support.h"
#include "value.h"

namespace quelm {
namespace {

// Runs `work` on a thread with a native stack of `bytes`.
void OnSmallStack(size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Printing, DeepValuesPrintInFullOnASmallStack) {
  struct Case {
    const char* name;
    size_t depth;
    std::function<Value(Value)> wrap;  // one level more around a value
    std::string open, close;           // the text of one level around the inner form
  };
  std::vector<Case> cases = {
      {"list", 1000, [](Value v) { return MakeList({std::move(v)}); }, "[list ", "]"},
      {"list", 100000, [](Value v) { return MakeList({std::move(v)}); }, "[list ", "]"},
      {"map", 1000,
       [](Value v) {
         Value m(new Map);
         m.as<Map>()->table["k"] = std::move(v);
         return m;
       },
       "[map  k ", "]"},
      {"list in a block", 1000,
       [](Value v) {
         return Value(new Block({MakeList({MakeWord("a"), std::move(v)})}));
       },
       "{[list [list a ", "]]}"},
  };
  for (const Case& c : cases) {
    Value v = MakeWord("x");
    for (size_t i = 0; i < c.depth; ++i) v = c.wrap(std::move(v));
    const std::string expected = Repeat(c.open, c.depth) + "x" + Repeat(c.close, c.depth);
    std::string printed;
    OnSmallStack(128 << 10, [&] { printed = ToString(v); });
    EXPECT_EQ(printed.size(), expected.size()) << c.name << " " << c.depth;
    EXPECT_TRUE(printed == expected) << c.name << " " << c.depth;
  }
}

// Deep and inside itself: the inner occurrence prints as "[...]" at any depth.
TEST(Printing, ADeepValueInsideItself) {
  Value outer = MakeList({MakeWord("x")});
  Value v = outer;
  for (int i = 0; i < 200; ++i) v = MakeList({std::move(v)});
  outer.as<List>()->Set(0, v);
  std::string printed;
  OnSmallStack(128 << 10, [&] { printed = ToString(v); });
  EXPECT_EQ(printed, Repeat("[list ", 201) + "[...]" + Repeat("]", 201));
  outer.as<List>()->Set(0, Value());  // no cycle left to leak
}

// Work that an interrupt asked before it began stops at its first question.
TEST(Printing, LongWorkStopsWhenTheRunIsInterrupted) {
  Value x = Value::Integer(1);
  for (int i = 0; i < 40; ++i) x = MakeList({x, x});  // a form of 2^40 ones
  std::vector<Value> texts;
  for (int i = 0; i < 300000; ++i)
    texts.push_back(MakeString("t" + Itoa(int64_t{i} * 7919 % 300000)));
  Value many = MakeList(std::move(texts));
  // Ints and Strings of the same forms, many of each: ties keep their order.
  std::vector<Value> both;
  for (int i = 0; i < 300000; ++i) {
    const int64_t n = int64_t{i} * 7919 % 1000;
    both.push_back(i % 2 ? Value::Integer(n) : MakeString(Itoa(n)));
  }
  Value mixed = MakeList(std::move(both));

  Env env;
  std::string out;
  EXPECT_TRUE(AppendString(out, MakeList({Value::Integer(1)}), &env));
  EXPECT_EQ(out, "[list 1]");
  Value sorted = SortStrings(many, &env);
  ASSERT_FALSE(sorted.isNil());
  const List* s = sorted.as<List>();
  for (size_t i = 1; i < s->size(); ++i)
    ASSERT_LT(s->at(i - 1).as<Str>()->view(), s->at(i).as<Str>()->view()) << i;
  Value inPieces = SortStrings(mixed, &env), atOnce = SortStrings(mixed);
  ASSERT_FALSE(inPieces.isNil());
  for (size_t i = 0; i < 300000; ++i)
    ASSERT_TRUE(inPieces.as<List>()->at(i).Same(atOnce.as<List>()->at(i))) << i;
  EXPECT_TRUE(env.KeepGoing());

  env.Interrupt();
  out.clear();
  EXPECT_FALSE(AppendString(out, x, &env));
  EXPECT_LE(out.size(), size_t{1} << 20);
  // Texts print as themselves: the sort itself asks.
  EXPECT_TRUE(SortStrings(many, &env).isNil());
  EXPECT_TRUE(env.Interrupted());
  EXPECT_EQ(env.StopMessage(), "interrupted");
  EXPECT_EQ(env.NameOf(x), nullptr);
  // Asked no more once the interrupt is over.
  env.ClearInterrupt();
  EXPECT_TRUE(env.KeepGoing());
  EXPECT_FALSE(SortStrings(many, &env).isNil());
}

}  // namespace
}  // namespace quelm
