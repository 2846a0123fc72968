// Bindings across frames: the innermost binding wins, popping a frame uncovers
// the one below, and definitions at any level keep that order.
#include <gtest/gtest.h>

#include <string>

#include "environment.h"

namespace quelm {
namespace {

std::string Seen(Env& env, std::string_view name) {
  const Value* v = env.Find(env.syms.Intern(name));
  return v ? ToString(*v) : "unbound";
}

TEST(Frames, InnermostBindingWinsAndPopUncoversTheOneBelow) {
  Env env;
  (void)env.Push();  // global
  (void)env.Define("x", MakeString("global"), 0);
  (void)env.Push();
  (void)env.Define("x", MakeString("two"), 0);
  (void)env.Push();
  (void)env.Push();
  (void)env.Define("x", MakeString("four"), 0);
  // Defined from the top frame into the frame below it: the fourth frame
  // still hides that binding.
  (void)env.Define("x", MakeString("three"), 1);
  EXPECT_EQ(Seen(env, "x"), "four");
  ASSERT_TRUE(env.Set(env.syms.Intern("x"), MakeString("four again")).ok());
  EXPECT_EQ(Seen(env, "x"), "four again");
  env.Pop();
  EXPECT_EQ(Seen(env, "x"), "three");
  env.Pop();
  EXPECT_EQ(Seen(env, "x"), "two");
  env.Pop();
  EXPECT_EQ(Seen(env, "x"), "global");
  Value val;
  EXPECT_NE(env.LookupFrame(env.syms.Intern("x"), &val), nullptr);
  EXPECT_EQ(ToString(val), "global");
}

TEST(Frames, AGlobalFirstDefinedUnderALocalStaysHiddenUntilThePop) {
  Env env;
  (void)env.Push();
  (void)env.Push();
  (void)env.Define("y", MakeString("local"), 0);
  (void)env.Define("y", MakeString("global"), -1);
  EXPECT_EQ(Seen(env, "y"), "local");
  env.Pop();
  EXPECT_EQ(Seen(env, "y"), "global");
}

TEST(Frames, ManyNamesInOneFrameStayFoundAsTheFrameGrows) {
  Env env;
  (void)env.Push();
  (void)env.Push();
  for (int i = 0; i < 40; ++i) (void)env.Define("v" + std::to_string(i), Value::Integer(i), 0);
  (void)env.Push();
  // Interleaved with the frame below: half the names are hidden above.
  for (int i = 0; i < 40; i += 2)
    (void)env.Define("v" + std::to_string(i), Value::Integer(100 + i), 0);
  (void)env.Define("v1", Value::Integer(-1), 1);  // the frame below grows again
  for (int i = 41; i < 80; ++i) (void)env.Define("v" + std::to_string(i), Value::Integer(i), 1);
  for (int i = 0; i < 80; ++i) {
    int want = i == 1 ? -1 : (i < 40 && i % 2 == 0) ? 100 + i : i;
    if (i == 40) continue;
    EXPECT_EQ(Seen(env, "v" + std::to_string(i)), std::to_string(want)) << i;
  }
  env.Pop();
  EXPECT_EQ(Seen(env, "v0"), "0");
  EXPECT_EQ(Seen(env, "v1"), "-1");
  EXPECT_EQ(Seen(env, "v79"), "79");
  env.Pop();
  for (int i = 0; i < 80; ++i) EXPECT_EQ(Seen(env, "v" + std::to_string(i)), "unbound") << i;
}

// A frame of the pool, popped and pushed again, holds nothing of its last
// use: neither the bindings seldom made (positions, argv, a rescuer, an
// effect) nor the common ones.
TEST(Frames, AFramePushedAgainHoldsNothingOfItsLastUse) {
  Env env;
  (void)env.Push();
  for (int round = 0; round < 3; ++round) {
    (void)env.Push();
    EXPECT_TRUE(env.Rescuer().isNil()) << round;
    EXPECT_EQ(env.CurrentFlow(), NormalFlow) << round;
    (void)env.Push();
    EXPECT_EQ(Seen(env, "1"), "unbound") << round;
    EXPECT_EQ(Seen(env, "argv"), "unbound") << round;
    EXPECT_EQ(Seen(env, "RESULT"), "unbound") << round;
    EXPECT_EQ(Seen(env, "local"), "unbound") << round;
    const Value args[] = {MakeString("a"), MakeString("b")};
    env.BindArgs(ArgSpan(args, 2));
    (void)env.Define("1", MakeString("one"), 0);
    EXPECT_EQ(Seen(env, "argv"), "[list a b]");
    env.SetResult(MakeString("r"));
    (void)env.Define("local", MakeString("l"), 0);
    // Either is recorded on the frame below the top one.
    if (round == 0) {
      (void)env.Fail(MakeString("failed"));
    } else {
      ASSERT_TRUE(env.Prevent(Value(new Block({}))).ok());
    }
    env.Pop();
    EXPECT_EQ(env.Rescuer().isNil(), round == 0);
    EXPECT_EQ(env.CurrentFlow(), round == 0 ? FailFlow : NormalFlow);
    env.Pop();
  }
}

}  // namespace
}  // namespace quelm
