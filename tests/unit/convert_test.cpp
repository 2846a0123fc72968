// Conversion of every source kind into every destination type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "parse.h"
#include "value.h"

namespace quelm {
namespace {

// One column per destination type.
enum Col {
  kBoolean,
  // The numeric columns from here to kFloat64 must stay next to each other, because IsNumeric
  // tests them as a range. A column added or moved also needs its name moved in kColNames, which
  // follows this order.
  kNative,
  kInt64,
  kInt32,
  kInt16,
  kInt8,
  kFloat32,
  kFloat64,
  kText,
  kHostError,
  kAny,
  kBool,
  kInt,
  kString,
  kWord,
  kType,
  kList,
  kMap,
  kBlock,
  kErrorRef,
  // Not a column. Standing last, it equals the number of columns, sizes kColNames and ends the
  // loop over the destinations.
  kCols
};

// One name per column, in two aligned rows.
// clang-format off
const char* const kColNames[kCols] = {
    "boolean", "native", "int64", "int32", "int16",  "int8", "float32", "float64", "text", "host error",
    "Value",   "Bool",   "Int",   "String", "Word",  "Type", "List",    "Map",     "Block", "Error ref"};
// clang-format on

bool IsNumeric(int c) { return c >= kNative && c <= kFloat64; }

// Every destination variable, filled with a recognisable value so that a
// failed conversion can be shown to leave it alone. `alt` picks a second set
// of fillers (a bool has only two values, so both must be tried).
struct Slots {
  bool b;
  long nat;
  int64_t i64;
  int32_t i32;
  int16_t i16;
  int8_t i8;
  float f32;
  double f64;
  TextArg text;
  // Shared by the host error column, the Value column and the columns for a single kind. That
  // works because one Slots object serves one conversion only.
  Value val;

  // The two sets differ in every member, so a slot that was never written shows a different value
  // in each. The float fillers are exact in binary, which lets Untouched compare them with ==.
  explicit Slots(bool alt)
      : b(alt),
        nat(alt ? -55 : 55),
        i64(alt ? -66 : 66),
        i32(alt ? -77 : 77),
        i16(alt ? -88 : 88),
        i8(alt ? -99 : 99),
        f32(alt ? -1.5f : 1.5f),
        f64(alt ? -2.5 : 2.5),
        val(MakeWord(alt ? "filler2" : "filler")) {
    // The view points at a string literal and needs no storage, so storage starts out empty.
    // Untouched relies on that.
    text.view = alt ? "filler2" : "filler";
  }

  // The Dest writes into this object's members, which Render reads afterwards, so the object must
  // outlive the conversion.
  Dest For(int c) {
    switch (c) {
      case kBoolean: return Dest::Boolean(b);
      case kNative: return Dest::Native(nat);
      case kInt64: return Dest::Int64(i64);
      case kInt32: return Dest::Int32(i32);
      case kInt16: return Dest::Int16(i16);
      case kInt8: return Dest::Int8(i8);
      case kFloat32: return Dest::Float32(f32);
      case kFloat64: return Dest::Float64(f64);
      case kText: return Dest::Text(text);
      case kHostError: return Dest::HostError(val);
      case kAny: return Dest::Any(val);
      case kBool: return Dest::Of(Kind::Bool, val);
      case kInt: return Dest::Of(Kind::Int, val);
      case kString: return Dest::Of(Kind::String, val);
      case kWord: return Dest::Of(Kind::Word, val);
      case kType: return Dest::Of(Kind::Type, val);
      case kList: return Dest::Of(Kind::List, val);
      case kMap: return Dest::Of(Kind::Map, val);
      case kBlock: return Dest::Of(Kind::Block, val);
      // Only kErrorRef is left for this case. A new column without a case of its own would land
      // here unnoticed and be tested as an Error ref.
      default: return Dest::ErrorRef(val);
    }
  }

  // Whether column c still holds the filler.
  bool Untouched(int c, const Slots& fresh, const Value& filler) const {
    switch (c) {
      case kBoolean: return b == fresh.b;
      case kNative: return nat == fresh.nat;
      case kInt64: return i64 == fresh.i64;
      case kInt32: return i32 == fresh.i32;
      case kInt16: return i16 == fresh.i16;
      case kInt8: return i8 == fresh.i8;
      case kFloat32: return f32 == fresh.f32;
      case kFloat64: return f64 == fresh.f64;
      // Storage is checked as well as the view: a failed conversion that filled the storage but
      // left the view alone has still written to the destination.
      case kText: return text.view == fresh.text.view && text.storage.empty();
      default: return val.Same(filler);
    }
  }

  std::string Render(int c) const {
    char buf[64];
    switch (c) {
      case kBoolean: return b ? "true" : "false";
      case kNative: return std::to_string(nat);
      case kInt64: return std::to_string(i64);
      case kInt32: return std::to_string(i32);
      case kInt16: return std::to_string(i16);
      // An int8_t is promoted to int here, so it prints as a number and not as a character.
      case kInt8: return std::to_string(i8);
      // %g drops a zero fraction, so 7.0 prints as "7" and -1.0 as "-1", and one string can
      // describe the integer and float columns alike. It keeps just six significant digits, so
      // large values are compared as numbers in the narrowing test instead.
      case kFloat32: std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f32)); return buf;
      case kFloat64: std::snprintf(buf, sizeof buf, "%g", f64); return buf;
      case kText: return std::string(text.view);
      default:
        if (val.isNil()) return "none";
        // The type name tells apart results with the same text: the Word x prints as "Word x" in
        // the Word column and as "Type x" in the Type column.
        return std::string(TypeName(val)) + " " + ToString(val);
    }
  }
};

// Converts `v` into column c: the rendered destination on success, "!" and
// the message on failure. Checks the failure's shape and that the destination
// was left alone, with both sets of fillers.
std::string Outcome(const Value& v, int c) {
  std::string got;
  // One pass could pass by luck. If Int 0 into a bool wrote nothing, the first filler, false,
  // would look like the right answer; the second pass would then give "true" and the comparison of
  // the two passes would fail.
  for (bool alt : {false, true}) {
    Slots slots(alt);
    const Slots fresh(alt);
    // Taken before the conversion, because Same looks for the very same object. The word in
    // `fresh` has equal text but was made separately, so it can't stand in for this one.
    const Value filler = slots.val;
    Value err = Convert(v, slots.For(c));
    std::string now;
    if (err.isNil()) {
      now = slots.Render(c);
    } else {
      EXPECT_TRUE(err.is<Error>());
      EXPECT_EQ(err.as<Error>()->index, -1);
      EXPECT_TRUE(err.as<Error>()->children.empty());
      EXPECT_TRUE(slots.Untouched(c, fresh, filler)) << "destination written on failure";
      // The "!" keeps a failure apart from a success whose text happens to read like the message.
      now = "!" + err.as<Error>()->message;
    }
    // The first pass has nothing to be compared with; it only sets `got` for the second.
    if (alt) {
      EXPECT_EQ(now, got) << "result depends on the destination's old value";
    }
    got = now;
  }
  return got;
}

// Symbols go into the caller's table, so values built for one test share it. A parse error is
// reported but doesn't stop the test, so the text given here has to be valid.
Value Parsed(SymbolTable& syms, const char* text) {
  ParseResult r = Parse(syms, text);
  EXPECT_TRUE(r.error.isNil()) << ToString(r.error);
  return r.value;
}
// The first statement of a parsed script.
Value Stmt(SymbolTable& syms, const char* text) {
  // at() throws when the script has no statement, where an index would read past the end.
  return Parsed(syms, text).as<Block>()->stmts.at(0);
}
// Evaluations and getters occur inside a command, so a test gets one by parsing a command that has
// it as first parameter: "p $x" yields the getter x. The index isn't checked, so the command must
// have a parameter.
Value ParamOf(SymbolTable& syms, const char* text) {
  return Stmt(syms, text).as<Command>()->params()[0];
}

Value EmptyBlock() { return Value(new Block({})); }
Value ListOf(std::vector<Value> items) { return MakeList(std::move(items)); }
Value MapOf(std::vector<std::pair<std::string, Value>> entries) {
  Value m(new Map());
  for (auto& [k, v] : entries) m.as<Map>()->table.emplace(k, v);
  return m;
}
Value DefinedWith(SymbolTable& syms, Value body) {
  // The one parameter is given twice, as a word and as its symbol. Neither it nor the name "f"
  // shows in an expected result, since a Defined converts as its body.
  return Value(new Defined("f", {MakeWord("a")}, {syms.Intern("a")}, std::move(body)));
}

// These messages name the source and not the destination: Int 7 into a List and Int 7 into a Word
// both fail with this one. They are compared letter for letter, including the lower case of block,
// list and map. A Defined or a Rescue fails with the block message, as it converts through its
// block.
constexpr const char* kIntMsg = "Cannot convert Int value";
constexpr const char* kBoolMsg = "Cannot convert Bool value";
constexpr const char* kStringMsg = "Cannot convert String value";
constexpr const char* kWordMsg = "Cannot convert Word value";
constexpr const char* kTypeMsg = "Cannot convert Type value";
constexpr const char* kErrorMsg = "Cannot convert Error value";
constexpr const char* kBlockMsg = "Cannot convert block value";
constexpr const char* kListMsg = "Cannot convert list value";
constexpr const char* kMapMsg = "Cannot convert map value";
constexpr const char* kNoConv = "Value cannot be converted";

// A source value and what each destination receives. Columns listed in `ok`
// succeed with that rendering; `nums`, when set, is the rendering of all
// seven numeric columns; every other column fails with `fail`.
struct Case {
  const char* name;
  // A function and not a ready value, because the table of cases is static while the symbol table
  // belongs to the test. Values are made only when a row runs, with the table of that run.
  Value (*make)(SymbolTable&);
  const char* fail;
  // Null for a source that no numeric column accepts; those columns then expect `fail`.
  const char* nums;
  std::vector<std::pair<int, const char*>> ok;
};

// Reading a row: Int 7 has "7" for the seven numeric columns and lists five more, so the remaining
// eight of the twenty must fail with kIntMsg. Every row lists kAny, as even the empty Value fits a
// Value destination. A column left out of a row is still tested, as a failure.
const std::vector<Case>& Cases() {
  // clang-format off
  static const std::vector<Case> cases = {
      {"Int 7", [](SymbolTable&) { return Value::Integer(7); }, kIntMsg, "7",
       {{kBoolean, "true"}, {kText, "7"}, {kAny, "Int 7"}, {kBool, "Bool true"}, {kInt, "Int 7"}}},
      {"Int 0", [](SymbolTable&) { return Value::Integer(0); }, kIntMsg, "0",
       {{kBoolean, "false"}, {kText, "0"}, {kAny, "Int 0"}, {kBool, "Bool false"}, {kInt, "Int 0"}}},
      {"Int -12", [](SymbolTable&) { return Value::Integer(-12); }, kIntMsg, "-12",
       {{kBoolean, "true"}, {kText, "-12"}, {kAny, "Int -12"}, {kBool, "Bool true"}, {kInt, "Int -12"}}},
      {"Bool true", [](SymbolTable&) { return Value::Boolean(true); }, kBoolMsg, "-1",
       {{kBoolean, "true"}, {kText, "true"}, {kAny, "Bool true"}, {kBool, "Bool true"}, {kInt, "Int -1"}}},
      {"Bool false", [](SymbolTable&) { return Value::Boolean(false); }, kBoolMsg, "0",
       {{kBoolean, "false"}, {kText, "false"}, {kAny, "Bool false"}, {kBool, "Bool false"}, {kInt, "Int 0"}}},
      {"String abc", [](SymbolTable&) { return MakeString("abc"); }, kStringMsg, nullptr,
       {{kBoolean, "true"},
        {kText, "abc"},
        {kAny, "String abc"},
        {kBool, "Bool true"},
        {kString, "String abc"},
        {kErrorRef, "Error abc"}}},
      {"String empty", [](SymbolTable&) { return MakeString(""); }, kStringMsg, nullptr,
       {{kBoolean, "false"},
        {kText, ""},
        {kAny, "String "},
        {kBool, "Bool false"},
        {kString, "String "},
        {kErrorRef, "Error "}}},
      // Texts never turn into numbers, and "0" is a non-empty text.
      {"String 0", [](SymbolTable&) { return MakeString("0"); }, kStringMsg, nullptr,
       {{kBoolean, "true"},
        {kText, "0"},
        {kAny, "String 0"},
        {kBool, "Bool true"},
        {kString, "String 0"},
        {kErrorRef, "Error 0"}}},
      {"Word x", [](SymbolTable&) { return MakeWord("x"); }, kWordMsg, nullptr,
       {{kBoolean, "true"},
        {kText, "x"},
        {kAny, "Word x"},
        {kBool, "Bool true"},
        {kWord, "Word x"},
        {kType, "Type x"}}},
      {"Word empty", [](SymbolTable&) { return MakeWord(""); }, kWordMsg, nullptr,
       {{kBoolean, "false"}, {kText, ""}, {kAny, "Word "}, {kBool, "Bool false"}, {kWord, "Word "}, {kType, "Type "}}},
      {"Type T", [](SymbolTable&) { return MakeType("T"); }, kTypeMsg, nullptr,
       {{kBoolean, "true"},
        {kText, "T"},
        {kAny, "Type T"},
        {kBool, "Bool true"},
        {kWord, "Word T"},
        {kType, "Type T"}}},
      {"Error boom", [](SymbolTable&) { return ErrorFromString("boom"); }, kErrorMsg, nullptr,
       {{kBoolean, "false"},
        {kText, "boom"},
        {kHostError, "Error boom"},
        {kAny, "Error boom"},
        {kBool, "Bool false"},
        {kErrorRef, "Error boom"}}},
      {"empty Block", [](SymbolTable&) { return EmptyBlock(); }, kBlockMsg, nullptr,
       {{kBoolean, "false"}, {kAny, "Block {[list]}"}, {kBool, "Bool false"}, {kBlock, "Block {[list]}"}}},
      {"Block", [](SymbolTable& s) { return Parsed(s, "a 1\n"); }, kBlockMsg, nullptr,
       {{kBoolean, "true"},
        {kAny, "Block {[list a [list 1]]}"},
        {kBool, "Bool true"},
        {kBlock, "Block {[list a [list 1]]}"}}},
      {"empty List", [](SymbolTable&) { return ListOf({}); }, kListMsg, nullptr,
       {{kBoolean, "false"}, {kAny, "List [list]"}, {kBool, "Bool false"}, {kList, "List [list]"}}},
      {"List", [](SymbolTable&) { return ListOf({Value::Integer(1), Value()}); }, kListMsg, nullptr,
       {{kBoolean, "true"}, {kAny, "List [list 1 nil]"}, {kBool, "Bool true"}, {kList, "List [list 1 nil]"}}},
      {"empty Map", [](SymbolTable&) { return MapOf({}); }, kMapMsg, nullptr,
       {{kBoolean, "false"}, {kAny, "Map [map ]"}, {kBool, "Bool false"}, {kMap, "Map [map ]"}}},
      {"Map", [](SymbolTable&) { return MapOf({{"k", Value::Integer(7)}}); }, kMapMsg, nullptr,
       {{kBoolean, "true"}, {kAny, "Map [map  k 7]"}, {kBool, "Bool true"}, {kMap, "Map [map  k 7]"}}},
      // Defined and Rescue convert as the block they hold, itself included.
      {"Defined", [](SymbolTable& s) { return DefinedWith(s, Parsed(s, "a 1\n")); }, kBlockMsg, nullptr,
       {{kBoolean, "true"},
        {kAny, "Block {[list a [list 1]]}"},
        {kBool, "Bool true"},
        {kBlock, "Block {[list a [list 1]]}"}}},
      {"Defined, empty body", [](SymbolTable& s) { return DefinedWith(s, EmptyBlock()); }, kBlockMsg, nullptr,
       {{kBoolean, "false"}, {kAny, "Block {[list]}"}, {kBool, "Bool false"}, {kBlock, "Block {[list]}"}}},
      {"Rescue", [](SymbolTable& s) { return Value(new Rescue(Parsed(s, "a 1\n"))); }, kBlockMsg, nullptr,
       {{kBoolean, "true"},
        {kAny, "Block {[list a [list 1]]}"},
        {kBool, "Bool true"},
        {kBlock, "Block {[list a [list 1]]}"}}},
      // Kinds without a conversion of their own only fit a Value destination.
      {"Command", [](SymbolTable& s) { return Stmt(s, "p $x\n"); }, kNoConv, nullptr, {{kAny, "Command p [list x]"}}},
      {"Evaluation", [](SymbolTable& s) { return ParamOf(s, "p [q 1]\n"); }, kNoConv, nullptr,
       {{kAny, "Evaluation q [list 1]"}}},
      {"Getter", [](SymbolTable& s) { return ParamOf(s, "p $x\n"); }, kNoConv, nullptr, {{kAny, "Getter x"}}},
      {"Comment", [](SymbolTable&) { return MakeText(Kind::Comment, "# c"); }, kNoConv, nullptr,
       {{kAny, "Unknown # c"}}},
      {"Proc", [](SymbolTable&) { return Value(new Proc(nullptr)); }, kNoConv, nullptr, {{kAny, "Proc proc"}}},
      {"Overload", [](SymbolTable&) { return Value(new Overload()); }, kNoConv, nullptr, {{kAny, "Unknown [map ]"}}},
      {"none", [](SymbolTable&) { return Value(); }, kNoConv, nullptr, {{kAny, "none"}}},
  };
  // clang-format on
  return cases;
}

TEST(Convert, EverySourceIntoEveryDestination) {
  SymbolTable syms;
  for (const Case& tc : Cases()) {
    // One value serves all columns of its row, so a conversion that altered its source would upset
    // the columns after it.
    const Value v = tc.make(syms);
    for (int c = 0; c < kCols; ++c) {
      // The expectation goes from general to specific, and the last match wins: failure first,
      // then the numeric rendering, then the row's own entry. For Bool true, the int8 column ends
      // as "-1" from `nums`. The Int column lies outside the numeric range, so it takes "Int -1"
      // from `ok`.
      std::string want = std::string("!") + tc.fail;
      if (tc.nums && IsNumeric(c)) want = tc.nums;
      for (const auto& [col, text] : tc.ok)
        if (col == c) want = text;
      EXPECT_EQ(Outcome(v, c), want) << tc.name << " into " << kColNames[c];
    }
  }
}

// Narrowing keeps the low bits; floats round to nearest, ties to even.
TEST(Convert, IntNarrowingAndFloatRounding) {
  // The native and 64-bit columns have no field here, because they must give back n itself.
  struct Row {
    int64_t n;
    int32_t i32;
    int16_t i16;
    int8_t i8;
    float f32;
    double f64;
  };
  // The two ends of the range. The largest value has all low bits set, so each narrower integer
  // reads -1, and as a float it rounds up to 2^63, which no int64_t can hold. The smallest has
  // only its top bit set: the narrower integers read 0, and the floats hold it exactly.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // The expected integers are the low bits read as signed. 300 is 256 + 44, so int8 gets 44. 70000
  // is 65536 + 4464, and 4464 is 17 * 256 + 112, so int16 gets 4464 and int8 gets 112. 32768 sets
  // only bit 15, which is the sign of an int16 and lies outside an int8. 4294967301 is 2^32 + 5,
  // so all three narrower types get 5, while a float, whose steps are 512 wide there, falls back
  // to 2^32.
  const Row rows[] = {
      {300, 300, 300, 44, 300.0f, 300.0},
      {-1, -1, -1, -1, -1.0f, -1.0},
      {-129, -129, -129, 127, -129.0f, -129.0},
      {32768, 32768, -32768, 0, 32768.0f, 32768.0},
      {70000, 70000, 4464, 112, 70000.0f, 70000.0},
      {4294967301, 5, 5, 5, 4294967296.0f, 4294967301.0},
      {16777217, 16777217, 1, 1, 16777216.0f, 16777217.0},  // tie: down to even
      {16777219, 16777219, 3, 3, 16777220.0f, 16777219.0},  // tie: up to even
      {9007199254740993, 1, 1, 1, 9007199254740992.0f, 9007199254740992.0},
      {kMax, -1, -1, -1, 9223372036854775808.0f, 9223372036854775808.0},
      {kMin, 0, 0, 0, -9223372036854775808.0f, -9223372036854775808.0},
  };
  for (const Row& r : rows) {
    const Value v = Value::Integer(r.n);
    long nat = 0;
    int64_t i64 = 0;
    int32_t i32 = 0;
    int16_t i16 = 0;
    int8_t i8 = 0;
    float f32 = 0;
    double f64 = 0;
    // Each Dest is tied to its own variable, so one loop fills all seven. The assertion ends the
    // test at the first failure, before the starting zeros could be compared as if they were
    // results.
    for (Dest d : {Dest::Native(nat), Dest::Int64(i64), Dest::Int32(i32), Dest::Int16(i16),
                   Dest::Int8(i8), Dest::Float32(f32), Dest::Float64(f64)})
      ASSERT_TRUE(Convert(v, d).isNil()) << r.n;
    // Holds only where long has 64 bits; a 32-bit long could not equal 4294967301.
    EXPECT_EQ(nat, r.n);
    EXPECT_EQ(i64, r.n);
    EXPECT_EQ(i32, r.i32) << r.n;
    EXPECT_EQ(i16, r.i16) << r.n;
    EXPECT_EQ(i8, r.i8) << r.n;
    // Compared exactly, without a tolerance, since rounding to the wrong neighbour is just what
    // the tie rows must catch: 16777217 lies halfway between 16777216 and 16777218.
    EXPECT_EQ(f32, r.f32) << r.n;
    EXPECT_EQ(f64, r.f64) << r.n;
  }
}

TEST(Convert, BoolIsMinusOneInFloats) {
  // Each variable starts at a value other than the expected one, so a conversion that reports
  // success but writes nothing fails the test.
  float f = 0;
  double d = 1;
  ASSERT_TRUE(Convert(Value::Boolean(true), Dest::Float32(f)).isNil());
  ASSERT_TRUE(Convert(Value::Boolean(false), Dest::Float64(d)).isNil());
  EXPECT_EQ(f, -1.0f);
  EXPECT_EQ(d, 0.0);
  // 0.0 == -0.0 holds, so the comparison above would accept a negative zero, which negating a
  // float 0.0 would give. The sign needs its own check.
  EXPECT_FALSE(std::signbit(d));
}

// List, Map and Block destinations (and a Value destination) share the
// source; they never copy it.
TEST(Convert, ContainersAreShared) {
  SymbolTable syms;
  const Value list = ListOf({Value::Integer(1), Value::Integer(2)});
  Value viaList, viaAny;
  ASSERT_TRUE(Convert(list, Dest::Of(Kind::List, viaList)).isNil());
  ASSERT_TRUE(Convert(list, Dest::Any(viaAny)).isNil());
  // A change made through one result must show in the source and in the other result; with a copy,
  // the source would still print as [list 1 2].
  viaList.as<List>()->Set(0, MakeWord("z"));
  EXPECT_EQ(ToString(list), "[list z 2]");
  EXPECT_EQ(ToString(viaAny), "[list z 2]");
  // The other direction: a change to the source shows in the result.
  list.as<List>()->Set(1, Value());
  EXPECT_EQ(ToString(viaList), "[list z nil]");

  const Value map = MapOf({});
  Value viaMap;
  ASSERT_TRUE(Convert(map, Dest::Of(Kind::Map, viaMap)).isNil());
  viaMap.as<Map>()->table.emplace("k", Value::Integer(7));
  EXPECT_EQ(ToString(map), "[map  k 7]");

  const Value body = Parsed(syms, "a 1\n");
  Value viaBlock;
  ASSERT_TRUE(Convert(body, Dest::Of(Kind::Block, viaBlock)).isNil());
  // Nothing here changes the block, so sharing is shown by identity. Equal printed text would not
  // tell a copy from the original.
  EXPECT_TRUE(viaBlock.Same(body));

  // Defined and Rescue hand over the very block they hold.
  const Value defined = DefinedWith(syms, body);
  const Value rescue(new Rescue(body));
  for (const Value& holder : {defined, rescue}) {
    // Declared inside the loop, so a result left from the Defined can't pass for one from the
    // Rescue; both hold the same body.
    Value b, any;
    ASSERT_TRUE(Convert(holder, Dest::Of(Kind::Block, b)).isNil());
    ASSERT_TRUE(Convert(holder, Dest::Any(any)).isNil());
    EXPECT_TRUE(b.Same(body));
    EXPECT_TRUE(any.Same(body));
  }
}

TEST(Convert, ErrorsKeepTheirRecordAndStringsMakeNewOnes) {
  const Value err = ErrorFromString("boom");
  // One error goes to three kinds of destination, and each must receive the record itself. A new
  // error with the same message would fail the Same checks.
  Value host, ref, any;
  ASSERT_TRUE(Convert(err, Dest::HostError(host)).isNil());
  ASSERT_TRUE(Convert(err, Dest::ErrorRef(ref)).isNil());
  ASSERT_TRUE(Convert(err, Dest::Any(any)).isNil());
  EXPECT_TRUE(host.Same(err));
  EXPECT_TRUE(ref.Same(err));
  EXPECT_TRUE(any.Same(err));

  // A String has no error record to hand over, so one is made with the text as its message, index
  // -1 and no children.
  Value made;
  ASSERT_TRUE(Convert(MakeString("abc"), Dest::ErrorRef(made)).isNil());
  // Asserted and not just expected, because the lines below read the value as an Error.
  ASSERT_TRUE(made.is<Error>());
  EXPECT_EQ(made.as<Error>()->message, "abc");
  EXPECT_EQ(made.as<Error>()->index, -1);
  EXPECT_TRUE(made.as<Error>()->children.empty());
}

// The loop's truth test judges printed forms; the boolean destination judges
// contents and refuses kinds without a conversion.
TEST(ValToBool, DiffersFromTheBooleanDestination) {
  SymbolTable syms;
  struct Row {
    const char* name;
    Value v;
    bool truth;
    const char* boolean;  // rendering of the boolean destination, or "!" + message
  };
  // An empty List is true in the loop because it prints as "[list]", yet the boolean destination
  // gives false because it has no items. Printed text doesn't settle every row: the Bool false and
  // the Word false print alike, but only the Word counts as true, and an Error counts as false
  // whatever its message.
  const Row rows[] = {
      {"none", Value(), false, "!Value cannot be converted"},
      {"Error", ErrorFromString("x"), false, "false"},
      {"Int 0", Value::Integer(0), false, "false"},
      {"Int -5", Value::Integer(-5), true, "true"},
      {"Bool false", Value::Boolean(false), false, "false"},
      {"empty String", MakeString(""), false, "false"},
      {"Word false", MakeWord("false"), true, "true"},
      {"String 0", MakeString("0"), true, "true"},
      {"empty List", ListOf({}), true, "false"},
      {"empty Map", MapOf({}), true, "false"},
      {"empty Block", EmptyBlock(), true, "false"},
      {"Defined, empty body", DefinedWith(syms, EmptyBlock()), true, "false"},
      {"Rescue, empty block", Value(new Rescue(EmptyBlock())), true, "false"},
      {"Command", Stmt(syms, "p\n"), true, "!Value cannot be converted"},
      {"Evaluation", ParamOf(syms, "p [q]\n"), true, "!Value cannot be converted"},
      {"Getter", ParamOf(syms, "p $x\n"), true, "!Value cannot be converted"},
      // A getter of the empty string prints as nothing at all.
      {"Getter of empty String", ParamOf(syms, "p $\"\"\n"), false, "!Value cannot be converted"},
      {"Proc", Value(new Proc(nullptr)), true, "!Value cannot be converted"},
      {"empty Overload", Value(new Overload()), true, "!Value cannot be converted"},
  };
  for (const Row& r : rows) {
    // ValToBool has no way to refuse, so it gives an answer even in the rows where the conversion
    // fails: a Command is true here and an error on the next line.
    EXPECT_EQ(ValToBool(r.v), r.truth) << r.name;
    EXPECT_EQ(Outcome(r.v, kBoolean), r.boolean) << r.name;
  }
}

}  // namespace
}  // namespace quelm
