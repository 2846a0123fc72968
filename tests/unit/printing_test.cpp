// Printed forms of deeply nested values on a small native stack, and long
// work inside one command that stops when the run is interrupted.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "../small_stack.h"
#include "environment.h"
#include "support.h"
#include "value.h"

namespace quelm {
namespace {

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
      {"list", 20000, [](Value v) { return MakeList({std::move(v)}); }, "[list ", "]"},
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
    RunOnStack(128 << 10, [&] { printed = ToString(v); });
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
  RunOnStack(128 << 10, [&] { printed = ToString(v); });
  EXPECT_EQ(printed, Repeat("[list ", 201) + "[...]" + Repeat("]", 201));
  outer.as<List>()->Set(0, Value());  // no cycle left to leak
}

// Work that an interrupt asked before it began stops at its first question.
TEST(Printing, LongWorkStopsWhenTheRunIsInterrupted) {
  Value x = Value::Integer(1);
  for (int i = 0; i < 40; ++i) x = MakeList({x, x});  // a form of 2^40 ones
  // Strings and Words of the same texts, more than a sort takes at once. The
  // positions that hold one text are 999 apart, so in a stable order the
  // kinds alternate within each run of equal texts.
  std::vector<Value> texts;
  for (int i = 0; i < 270000; ++i) {
    const std::string t = "t" + Itoa(int64_t{i} * 7919 % 999);
    texts.push_back(i % 2 ? MakeWord(t) : MakeString(t));
  }
  Value many = MakeList(std::move(texts));

  Env env;
  std::string out;
  EXPECT_TRUE(AppendString(out, MakeList({Value::Integer(1)}), &env));
  EXPECT_EQ(out, "[list 1]");
  Value sorted = SortStrings(many, &env);
  ASSERT_FALSE(sorted.isNil());
  const List* a = sorted.as<List>();
  size_t ordered = 1, stable = 1;
  for (size_t i = 1; i < a->size(); ++i) {
    const Value &x = a->at(i - 1), &y = a->at(i);
    ordered += x.as<Str>()->view() <= y.as<Str>()->view();
    stable += x.as<Str>()->view() != y.as<Str>()->view() || x.kind() != y.kind();
  }
  EXPECT_EQ(ordered, a->size());
  EXPECT_EQ(stable, a->size());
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
