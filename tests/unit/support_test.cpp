// Argument binding and the ordering of values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support.h"
#include "value.h"

namespace quelm {
namespace {

std::string MessageOf(const Value& err) {
  if (err.isNil()) return "none";
  EXPECT_TRUE(err.is<Error>());
  EXPECT_EQ(err.as<Error>()->index, -1);
  EXPECT_TRUE(err.as<Error>()->children.empty());
  return err.as<Error>()->message;
}

TEST(Args, TooFewArgumentsGivesCounts) {
  int64_t a = 0, b = 0;
  EXPECT_EQ(MessageOf(Args({}, {Dest::Int64(a)})), "Too few arguments: 0 in stead of 1");

  const std::vector<Value> one = {Value::Integer(4)};
  EXPECT_EQ(MessageOf(Args(one, {Dest::Int64(a), Dest::Int64(b)})),
            "Too few arguments: 1 in stead of 2");
  // The argument that was there has been bound already.
  EXPECT_EQ(a, 4);

  const std::vector<Value> none;
  EXPECT_EQ(MessageOf(Args(none, {})), "none");
}

TEST(Args, SurplusArgumentsAreNeitherConvertedNorReported) {
  // The later arguments would not convert into an integer.
  const std::vector<Value> args = {Value::Integer(5), MakeString("x"), Value()};
  int64_t n = 0;
  EXPECT_EQ(MessageOf(Args(args, {Dest::Int64(n)})), "none");
  EXPECT_EQ(n, 5);
}

TEST(Args, ConversionFailureComesFirstAndStopsBinding) {
  // An earlier conversion failure is reported in preference to a missing argument.
  int64_t a = 0, b = 0;
  const std::vector<Value> bad = {MakeString("12")};
  EXPECT_EQ(MessageOf(Args(bad, {Dest::Int64(a), Dest::Int64(b)})), "Cannot convert String value");

  // Destinations before the failing position are written, later ones are not.
  const std::vector<Value> args = {Value::Integer(1), MakeWord("w"), MakeWord("t"),
                                   Value::Integer(3)};
  Value list = MakeWord("old");
  TextArg text;
  int64_t last = 99;
  a = 0;
  EXPECT_EQ(MessageOf(Args(args, {Dest::Int64(a), Dest::Text(text), Dest::Of(Kind::List, list),
                                  Dest::Int64(last)})),
            "Cannot convert Word value");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(text.view, "w");
  EXPECT_EQ(ToString(list), "old");
  EXPECT_EQ(last, 99);
}

TEST(Args, BindsEachKindOfDestination) {
  const Value list = MakeList({Value::Integer(1)});
  const std::vector<Value> args = {Value::Boolean(true), Value::Integer(7), MakeWord("x"), list,
                                   Value()};
  int64_t n = 0;
  bool b = false;
  TextArg t;
  Value l, any = MakeWord("old");
  EXPECT_EQ(MessageOf(Args(args, {Dest::Int64(n), Dest::Boolean(b), Dest::Text(t),
                                  Dest::Of(Kind::List, l), Dest::Any(any)})),
            "none");
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(b);
  EXPECT_EQ(t.view, "x");
  EXPECT_TRUE(l.Same(list));
  EXPECT_TRUE(any.isNil());
}

std::string Printed(const Value& list) {
  std::string out;
  const List* l = list.as<List>();
  for (size_t i = 0; i < l->size(); ++i) {
    if (i) out += ' ';
    out += std::string(TypeName(l->at(i))) + ":" + ToString(l->at(i));
  }
  return out;
}

// Orders integers by their tens only, so that 11, 13 and 19 tie.
int ByTens(const Value& a, const Value& b) {
  int64_t x = a.integer() / 10, y = b.integer() / 10;
  return x < y ? -1 : (x > y ? 1 : 0);
}

Value Ints(std::vector<int64_t> ns) {
  std::vector<Value> items;
  for (int64_t n : ns) items.push_back(Value::Integer(n));
  return MakeList(std::move(items));
}

TEST(Sort, StableAndLeavesInputAlone) {
  const Value in = Ints({25, 13, 21, 11, 2, 19, 20, 1});
  const Value out = Sort(in, ByTens);
  EXPECT_EQ(ToString(out), "[list 2 1 13 11 19 25 21 20]");
  EXPECT_EQ(ToString(in), "[list 25 13 21 11 2 19 20 1]");

  // Short lists come back as they are.
  for (const Value& l : {Ints({}), Ints({5})}) EXPECT_TRUE(Sort(l, ByTens).Same(l));
}

TEST(SortStrings, OrdersByPrintedFormBytes) {
  struct Row {
    const char* name;
    std::vector<Value> in;
    const char* out;
  };
  const Row rows[] = {
      {"numbers as text",
       {MakeWord("b"), Value::Integer(10), MakeWord("a"), Value::Integer(9)},
       "Int:10 Int:9 Word:a Word:b"},
      // Equal printed forms keep their input order, whatever their kinds.
      {"Word before String",
       {MakeWord("x"), MakeString("x"), MakeWord("a")},
       "Word:a Word:x String:x"},
      {"String before Word",
       {MakeString("x"), MakeWord("x"), MakeWord("a")},
       "Word:a String:x Word:x"},
      {"Int and String",
       {MakeString("5"), Value::Integer(5), MakeString("4")},
       "String:4 String:5 Int:5"},
      {"none as nil",
       {MakeWord("nim"), Value(), MakeWord("nab"), MakeString("nil")},
       "Word:nab Unknown:nil String:nil Word:nim"},
      {"prefix first",
       {MakeWord("abc"), MakeWord("a"), MakeWord("ab"), MakeString("")},
       "String: Word:a Word:ab Word:abc"},
      // Bytes compare unsigned: UTF-8 letters come after ASCII.
      {"unsigned bytes",
       {MakeWord("\xC3\xA9"), MakeWord("z"), MakeWord("Z"), MakeWord("\xE2\x82\xAC")},
       "Word:Z Word:z Word:\xC3\xA9 Word:\xE2\x82\xAC"},
      {"other kinds",
       {Value::Boolean(true), MakeList({}), Value::Boolean(false), MakeString("[map")},
       "List:[list] String:[map Bool:false Bool:true"},
  };
  for (const Row& r : rows) {
    const Value in = MakeList(r.in);
    const std::string before = Printed(in);
    EXPECT_EQ(Printed(SortStrings(in)), r.out) << r.name;
    EXPECT_EQ(Printed(in), before) << r.name;
  }
  for (const Value& l : {MakeList({}), MakeList({MakeWord("a")})})
    EXPECT_TRUE(SortStrings(l).Same(l));
}

// Texts that differ only past their first eight bytes, only in trailing NUL
// bytes, or not at all, in many lengths around eight: the order is that of
// their bytes, and equal texts keep their input order.
TEST(SortStrings, MatchesAStableSortOfTheBytes) {
  std::vector<Value> in;
  const std::string alphabet("a\0\xFFz", 4);
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int i = 0; i < 3000; ++i) {
    std::string t = i % 2 ? "commonpr" : "";
    for (size_t len = next() % 12; len > 0; --len) t += alphabet[next() % alphabet.size()];
    in.push_back(i % 5 == 0 ? Value::Integer(static_cast<int64_t>(next() % 50)) : MakeString(t));
  }
  std::vector<Value> want = in;
  std::stable_sort(want.begin(), want.end(),
                   [](const Value& a, const Value& b) { return ToString(a) < ToString(b); });
  const Value got = SortStrings(MakeList(in));
  ASSERT_EQ(got.as<List>()->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Value& g = got.as<List>()->at(i);
    // Texts must be the very same objects; integers have no identity.
    EXPECT_TRUE(g.Same(want[i])) << i << ": " << ToString(g) << " for " << ToString(want[i]);
  }
}

TEST(SortStrings, ComparerGivesOneMinusOneOrZero) {
  EXPECT_EQ(CompareStrings(MakeWord("b"), MakeWord("a")), 1);
  EXPECT_EQ(CompareStrings(MakeWord("a"), MakeWord("ab")), -1);
  EXPECT_EQ(CompareStrings(MakeWord("\xC3\xA9"), MakeWord("z")), 1);
  EXPECT_EQ(CompareStrings(Value(), MakeString("nil")), 0);
  EXPECT_EQ(CompareStrings(Value::Integer(10), MakeWord("9")), -1);
}

// A long list that is already in order must not take one native stack level
// per element.
TEST(Sort, LongSortedListsDoNotExhaustTheStack) {
  constexpr int64_t kN = 100000;
  std::vector<Value> ints, texts;
  for (int64_t i = 0; i < kN; ++i) {
    ints.push_back(Value::Integer(i));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(i));
    texts.push_back(MakeString(buf));
  }
  const Value byInt = Sort(MakeList(ints), [](const Value& a, const Value& b) {
    return a.integer() < b.integer() ? -1 : (a.integer() > b.integer() ? 1 : 0);
  });
  const Value byText = SortStrings(MakeList(texts));
  ASSERT_EQ(byInt.as<List>()->size(), static_cast<size_t>(kN));
  ASSERT_EQ(byText.as<List>()->size(), static_cast<size_t>(kN));
  for (int64_t i = 0; i < kN; ++i) {
    ASSERT_EQ(byInt.as<List>()->at(i).integer(), i);
    ASSERT_TRUE(byText.as<List>()->at(i).Same(texts[i]));
  }
}

}  // namespace
}  // namespace quelm
