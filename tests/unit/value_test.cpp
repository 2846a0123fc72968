// Texts, parsed commands, printed forms, type names, decimal text and errors
// of values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "parse.h"
#include "support.h"
#include "value.h"

namespace quelm {
namespace {

TEST(Itoa, DecimalText) {
  const struct {
    int64_t n;
    const char* text;
  } rows[] = {
      {0, "0"},
      {-7, "-7"},
      {10, "10"},
      {1, "1"},
      {-1, "-1"},
      {1000000, "1000000"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<int64_t>::min() + 1, "-9223372036854775807"},
  };
  for (const auto& r : rows) EXPECT_EQ(Itoa(r.n), r.text);
  // Every digit count, odd and even, on both sides of each power of ten.
  for (int64_t p = 1;; p *= 10) {
    for (int64_t n : {p - 1, p, p + 1, 7 * p + 3}) {
      EXPECT_EQ(Itoa(n), std::to_string(n));
      EXPECT_EQ(Itoa(-n), std::to_string(-n));
    }
    if (p > std::numeric_limits<int64_t>::max() / 10) break;
  }
}

Value Parsed(SymbolTable& syms, const char* text) {
  ParseResult r = Parse(syms, text);
  EXPECT_TRUE(r.error.isNil()) << text << ": " << ToString(r.error);
  EXPECT_TRUE(r.value.is<Block>()) << text;
  return r.value;
}
Value Stmt(SymbolTable& syms, const char* text) {
  return Parsed(syms, text).as<Block>()->stmts.at(0);
}
Value ParamOf(SymbolTable& syms, const char* text) {
  return Stmt(syms, text).as<Command>()->params()[0];
}

Value MapOf(std::vector<std::pair<std::string, Value>> entries) {
  Value m(new Map());
  for (auto& [k, v] : entries) m.as<Map>()->table.emplace(k, v);
  return m;
}

TEST(Print, EveryKind) {
  SymbolTable syms;
  Value overload(new Overload());
  overload.as<Overload>()->table.emplace("Int", Value(new Proc(nullptr)));
  const Value body = Parsed(syms, "p $a\n");
  const Value defined(
      new Defined("f", {MakeWord("a"), MakeWord("b")}, {syms.Intern("a"), syms.Intern("b")}, body));

  const struct {
    const char* name;
    Value v;
    const char* printed;
  } rows[] = {
      {"none", Value(), "nil"},
      {"Bool true", Value::Boolean(true), "true"},
      {"Bool false", Value::Boolean(false), "false"},
      {"Int", Value::Integer(-7), "-7"},
      // Texts print bare: no quotes, no escapes.
      {"String", MakeString("a \"b\"\n"), "a \"b\"\n"},
      {"Word", MakeWord("w"), "w"},
      {"Type", MakeType("Int"), "Int"},
      {"Comment", MakeText(Kind::Comment, "# note"), "# note"},
      {"empty List", MakeList({}), "[list]"},
      {"List", MakeList({Value::Integer(1), Value::Integer(2)}), "[list 1 2]"},
      {"List with none", MakeList({MakeWord("a"), Value()}), "[list a nil]"},
      {"nested List", MakeList({MakeList({}), MakeList({MakeString("")})}),
       "[list [list] [list ]]"},
      {"empty Map", MapOf({}), "[map ]"},
      {"Map", MapOf({{"k", Value::Integer(7)}}), "[map  k 7]"},
      {"Map with none", MapOf({{"k", Value()}}), "[map  k nil]"},
      {"Block", Stmt(syms, "{a; b 1}\n"), "{[list a [list] b [list 1]]}"},
      {"Command", Stmt(syms, "p $x\n"), "p [list x]"},
      {"Command with literals", Stmt(syms, "p \"s t\" 5 `r`\n"), "p [list s t 5 r]"},
      {"Command with evaluation", Stmt(syms, "p [q 1]\n"), "p [list q [list 1]]"},
      {"Command with block", Stmt(syms, "if $c {p 1}\n"), "if [list c {[list p [list 1]]}]"},
      {"Evaluation", ParamOf(syms, "p [q 1 $y]\n"), "q [list 1 y]"},
      {"Evaluation as order", Stmt(syms, "[q] 2\n"), "q [list] [list 2]"},
      {"Getter", ParamOf(syms, "p $x\n"), "x"},
      {"Getter of Getter", ParamOf(syms, "p $$x\n"), "x"},
      {"Defined", defined, "to f ([list a b]) {[list p [list a]]}"},
      {"Overload", overload, "[map  Int proc]"},
      {"Proc", Value(new Proc(nullptr)), "proc"},
      {"Error", ErrorFromString("went wrong"), "went wrong"},
      {"Rescue", Value(new Rescue(body)), "{[list p [list a]]}"},
  };
  for (const auto& r : rows) EXPECT_EQ(ToString(r.v), r.printed) << r.name;
}

TEST(Print, MapListsEveryEntry) {
  const Value m = MapOf({{"a", Value::Integer(1)}, {"b", MakeWord("x")}});
  const std::string s = ToString(m);
  EXPECT_TRUE(s == "[map  a 1 b x]" || s == "[map  b x a 1]") << s;
}

// A container inside itself prints "[...]" in place of the inner occurrence;
// one that merely appears twice prints in full each time.
TEST(Print, SelfContainingContainers) {
  const Value inner = MakeList({Value::Integer(1)});
  EXPECT_EQ(ToString(MakeList({inner, inner})), "[list [list 1] [list 1]]");

  const Value list = MakeList({Value::Integer(1), Value()});
  list.as<List>()->Set(1, list);
  EXPECT_EQ(ToString(list), "[list 1 [...]]");

  const Value map = MapOf({});
  map.as<Map>()->table.emplace("me", map);
  EXPECT_EQ(ToString(map), "[map  me [...]]");

  // A cycle through two containers.
  const Value outer = MakeList({Value()});
  const Value holder = MapOf({{"l", outer}});
  outer.as<List>()->Set(0, holder);
  EXPECT_EQ(ToString(outer), "[list [map  l [...]]]");

  // Break the cycles so the values can be freed.
  list.as<List>()->Set(1, Value());
  map.as<Map>()->table.clear();
  outer.as<List>()->Set(0, Value());
}

TEST(TypeOf, Names) {
  SymbolTable syms;
  const Value body = Parsed(syms, "p\n");
  const struct {
    Value v;
    const char* name;
  } rows[] = {
      {Value::Boolean(true), "Bool"},
      {Value::Integer(1), "Int"},
      {MakeString("s"), "String"},
      {MakeWord("w"), "Word"},
      {MakeType("T"), "Type"},
      {MakeList({}), "List"},
      {MapOf({}), "Map"},
      {body, "Block"},
      {Stmt(syms, "p $x\n"), "Command"},
      {ParamOf(syms, "p [q]\n"), "Evaluation"},
      {ParamOf(syms, "p $x\n"), "Getter"},
      {Value(new Defined("f", {}, {}, body)), "Defined"},
      {Value(new Proc(nullptr)), "Proc"},
      {ErrorFromString("e"), "Error"},
      {Value(new Rescue(body)), "Block"},
      {MakeText(Kind::Comment, "# c"), "Unknown"},
      {Value(new Overload()), "Unknown"},
      {Value(), "Unknown"},
  };
  for (const auto& r : rows) {
    const Value t = TypeOf(r.v);
    ASSERT_EQ(t.kind(), Kind::Type) << r.name;
    EXPECT_EQ(ToString(t), r.name);
  }
}

// A text made whole and the same text made by appending (whose bytes live in
// a shared buffer) agree on everything a text tells: bytes, code points, the
// code point at every index and the hash, before and after caching.
TEST(Str, WholeAndAppendedTextsAgree) {
  std::string longMixed;
  for (int i = 0; i < 40; ++i) longMixed += i % 3 ? "a" : "\xC3\xA9\xE2\x82\xAC";
  const std::string texts[] = {
      "",
      "a",
      "twelve bytes",
      "a text longer than thirty-two bytes, so it keeps its hash",
      std::string("nul\0inside", 10),
      "\xC3\xA9t\xC3\xA9",
      "\xFF\xE2\x82",
      longMixed,
  };
  for (const std::string& t : texts) {
    for (size_t cut : {size_t{0}, t.size() / 2}) {
      const Value whole = MakeText(Kind::Word, t);
      const Value appended = AppendText(*MakeString(t.substr(0, cut)).as<Str>(), t.substr(cut));
      const std::u32string cps = DecodeUtf8(t);
      for (const Value& v : {whole, appended}) {
        const Str* s = v.as<Str>();
        EXPECT_EQ(s->view(), t);
        EXPECT_EQ(s->size(), t.size());
        for (int pass = 0; pass < 2; ++pass) {
          ASSERT_EQ(s->CodePoints(), static_cast<int64_t>(cps.size())) << t;
          // In order, backwards, and in strides that cross the offset marks.
          std::vector<size_t> order;
          for (size_t i = 0; i < cps.size(); ++i) order.push_back(i);
          for (size_t i = cps.size(); i-- > 0;) order.push_back(i);
          for (size_t i = 0; i < cps.size(); i += 7) order.push_back(i);
          for (size_t i = 0; i + 1 < cps.size(); i += 30) order.insert(order.end(), {i + 1, i});
          for (size_t i : order)
            EXPECT_EQ(s->CodePointAt(static_cast<int64_t>(i)), cps[i]) << t << i;
          EXPECT_EQ(s->Hashed().hash, TextHash()(t));
          EXPECT_EQ(s->Hashed().text, t);
        }
      }
      EXPECT_EQ(whole.kind(), Kind::Word);
      EXPECT_EQ(appended.kind(), Kind::String);
    }
  }
}

// Appending to the newest text of a buffer extends the buffer; the older
// texts keep seeing only their own bytes.
TEST(Str, AppendingLeavesOlderTextsAlone) {
  const Value a = AppendText(*MakeString("ab").as<Str>(), "c");
  const Value b = AppendText(*a.as<Str>(), "de");
  const Value c = AppendText(*a.as<Str>(), "XY");
  const Value d = AppendText(*b.as<Str>(), "");
  EXPECT_EQ(a.as<Str>()->view(), "abc");
  EXPECT_EQ(b.as<Str>()->view(), "abcde");
  EXPECT_EQ(c.as<Str>()->view(), "abcXY");
  EXPECT_EQ(d.as<Str>()->view(), "abcde");
}

// Extending a value in place is only for its sole holder, and what was
// learnt about the old value is learnt again.
TEST(AppendInPlace, OnlyForTheSoleHolderAndForgetsWhatItKnew) {
  Value t = AppendText(*MakeString("ab").as<Str>(), "c");
  ASSERT_EQ(t.as<Str>()->CodePoints(), 3);  // now known to be ASCII
  ASSERT_TRUE(Str::AppendInPlace(t, "\xC3\xA9"));
  EXPECT_EQ(t.as<Str>()->view(), "abc\xC3\xA9");
  EXPECT_EQ(t.as<Str>()->CodePoints(), 4);
  EXPECT_EQ(t.as<Str>()->CodePointAt(3), U'\u00E9');
  Value other = t;
  EXPECT_FALSE(Str::AppendInPlace(t, "x"));
  EXPECT_FALSE(Str::AppendInPlace(other, "x"));
  EXPECT_EQ(other.as<Str>()->view(), "abc\xC3\xA9");

  Value l = MakeList({Value::Integer(1)});
  ASSERT_TRUE(List::AppendInPlace(l, Value::Integer(2)));
  EXPECT_EQ(ToString(l), "[list 1 2]");
  const Value slice = l.as<List>()->Slice(0, 1);  // shares the slots
  EXPECT_FALSE(List::AppendInPlace(l, Value::Integer(3)));
  const Value copy = l;
  EXPECT_FALSE(List::AppendInPlace(l, Value::Integer(3)));
  EXPECT_EQ(ToString(copy), "[list 1 2]");
}

// Slots move to larger memory as they grow; every value keeps its contents
// and its holders' count through the moves, the copies and the hand-over.
TEST(SlotVector, KeepsValuesThroughGrowth) {
  const Value text = MakeString("kept");
  SlotVector slots;
  constexpr int64_t kN = 100000;
  for (int64_t i = 0; i < kN; ++i) slots.push_back(i % 3 ? Value::Integer(i) : text);
  ASSERT_EQ(slots.size(), static_cast<size_t>(kN));
  EXPECT_EQ(text.obj()->rc, 1u + (kN + 2) / 3);
  for (int64_t i = 0; i < kN; ++i) {
    if (i % 3) {
      ASSERT_EQ(slots[static_cast<size_t>(i)].integer(), i);
    } else {
      ASSERT_TRUE(slots[static_cast<size_t>(i)].Same(text));
    }
  }
  SlotVector part;
  part.assign(slots.begin() + 2, slots.begin() + 5);  // 2, [text], 4
  EXPECT_EQ(ToString(MakeListFrom(std::move(part))), "[list 2 kept 4]");
  EXPECT_EQ(part.size(), 0u);
  const Value list = MakeListFrom(std::move(slots));
  EXPECT_EQ(list.as<List>()->size(), static_cast<size_t>(kN));
  EXPECT_EQ(text.obj()->rc, 1u + (kN + 2) / 3);
  slots.push_back(text);  // a moved-from vector is empty and usable
  EXPECT_EQ(slots.size(), 1u);
}

TEST(Str, RemembersItsSymbol) {
  SymbolTable syms;
  const Value v = MakeString("name");
  EXPECT_EQ(v.as<Str>()->symbol(), nullptr);
  Symbol* s = syms.Intern(*v.as<Str>());
  EXPECT_EQ(s, syms.Intern("name"));
  EXPECT_EQ(v.as<Str>()->symbol(), s);
  // The parser's words come with their symbol.
  const Value word = ParamOf(syms, "p name\n");
  EXPECT_EQ(word.as<Str>()->symbol(), s);
}

// Parameters live in the command itself; counts past what the compact count
// holds are kept beside them.
TEST(Command, AnyNumberOfParameters) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{65534}, size_t{65535}, size_t{70000}}) {
    std::string text = "list";
    for (size_t i = 0; i < n; ++i) text += i + 1 == n ? " $x" : " " + std::to_string(i % 10);
    text += "\n";
    SymbolTable syms;
    const Value cmd = Stmt(syms, text.c_str());
    const Command* c = cmd.as<Command>();
    ASSERT_EQ(c->params().size(), n);
    EXPECT_EQ(c->orderSym, syms.Intern("list"));
    if (n == 0) {
      EXPECT_TRUE(c->literalParams);
      EXPECT_EQ(ToString(cmd), "list [list]");
      continue;
    }
    EXPECT_EQ(c->params()[0].kind(), n == 1 ? Kind::Getter : Kind::Int);
    EXPECT_EQ(c->params()[n - 1].kind(), Kind::Getter);
    EXPECT_FALSE(c->literalParams);
    EXPECT_TRUE(c->plainParams);
    const std::string printed = ToString(cmd);
    EXPECT_EQ(printed.substr(printed.size() - 3), " x]");
  }
}

TEST(ErrorFromError, NoneWithoutAFailure) {
  EXPECT_TRUE(ErrorFromError(nullptr).isNil());
  EXPECT_TRUE(ErrorFromError(nullptr, {MakeWord("c")}).isNil());

  const std::string text = "No such file or directory";
  const Value e = ErrorFromError(&text, {MakeWord("c")});
  ASSERT_TRUE(e.is<Error>());
  EXPECT_EQ(e.as<Error>()->message, text);
  EXPECT_EQ(e.as<Error>()->index, -1);
  ASSERT_EQ(e.as<Error>()->children.size(), 1u);
  EXPECT_EQ(ToString(e.as<Error>()->children[0]), "c");
}

}  // namespace
}  // namespace quelm
