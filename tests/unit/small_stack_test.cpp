// Deep nesting on threads with small native stacks, as a host may run the
// interpreter: parsing fails in order ("Nesting too deep") where the stack
// would not hold the nesting, and freeing deep values never recurses.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../small_stack.h"
#include "environment.h"
#include "parse.h"
#include "quelm/quelm.h"
#include "value.h"

namespace quelm {
namespace {

constexpr size_t kSmallStacks[] = {size_t{128} << 10, size_t{256} << 10};

std::string Nest(const std::string& open, const std::string& middle, const std::string& close,
                 int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += middle;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

struct Nesting {
  const char* name;
  std::string text;
};
std::vector<Nesting> DeepScripts(int n) {
  return {
      {"blocks", Nest("{", "p", "}", n) + "\n"},
      {"evaluations", "p " + Nest("[q ", "x", "]", n) + "\n"},
      {"getters", "p " + Nest("$", "x", "", n) + "\n"},
      {"mixed", "p " + Nest("[q {", "x", "}]", n / 2) + "\n"},
  };
}

// Whatever the stack, a parse either makes the block or fails with "Nesting
// too deep"; what a script reader's check passes, it then makes in full. A
// run of getters is read in a loop, so it parses on any stack.
TEST(SmallStack, DeepNestingParsesOrFailsInOrder) {
  for (size_t bytes : kSmallStacks) {
    for (const Nesting& s : DeepScripts(999)) {
      SCOPED_TRACE(std::string(s.name) + " on " + std::to_string(bytes >> 10) + " KB");
      RunOnStack(bytes, [&] {
        SymbolTable syms;
        std::string notes;
        ParseResult whole = Parse(syms, s.text, &notes);
        if (whole.value.isNil()) {
          ASSERT_TRUE(whole.error.is<Error>());
          EXPECT_EQ(whole.error.as<Error>()->message, "Nesting too deep");
          EXPECT_NE(std::string(s.name), "getters");
        }

        ScriptReader reader(syms, s.text, &notes);
        ParseResult checked = reader.Check();
        if (checked.value.isNil()) {
          ASSERT_TRUE(checked.error.is<Error>());
          EXPECT_EQ(checked.error.as<Error>()->message, "Nesting too deep");
          return;
        }
        ASSERT_TRUE(whole.value.is<Block>()) << "checked but not parsed";
        for (const Value& want : whole.value.as<Block>()->stmts) {
          Value got = reader.Next();
          EXPECT_EQ(got.kind(), want.kind());
        }
        EXPECT_TRUE(reader.Next().isNil());
        EXPECT_EQ(notes, "");
      });
    }
  }
}

// The limit the guards compare with lies inside the stack of the thread that
// asks, above its end, whichever thread made the environment; recursion that
// stops where StackLow says so never runs off the stack.
TEST(SmallStack, TheMeasureIsOfTheThreadThatRuns) {
  Env env;  // made on the test's own thread
  for (size_t bytes : kSmallStacks) {
    SCOPED_TRACE(std::to_string(bytes >> 10) + " KB");
    RunOnStack(bytes, [&] {
      pthread_attr_t attr;
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
      void* addr = nullptr;
      size_t size = 0;
      ASSERT_EQ(pthread_attr_getstack(&attr, &addr, &size), 0);
      pthread_attr_destroy(&attr);
      char probe;
      const auto low = reinterpret_cast<uintptr_t>(addr);
      const auto at = reinterpret_cast<uintptr_t>(&probe);
      const uintptr_t limit = StackLimitOfThisThread();
      EXPECT_GT(limit, low + (size >> 3));
      EXPECT_LT(limit, at);
      EXPECT_EQ(StackLimitOfThisThread(), limit);

      env.UseThisThreadStack();
      EXPECT_FALSE(env.StackLow());
      // Each level takes about 1 KB of stack.
      std::function<int(int)> down = [&](int depth) -> int {
        volatile char frame[1024];
        frame[0] = static_cast<char>(depth);
        if (env.StackLow()) return depth;
        return down(depth + 1) + frame[0] - frame[0];
      };
      const int reached = down(0);
      EXPECT_GT(reached, 8);
      EXPECT_LT(static_cast<size_t>(reached), bytes >> 10);
    });
  }
  env.UseThisThreadStack();
  EXPECT_FALSE(env.StackLow());
}

// A native procedure of a host that holds a value.
struct Holder final : HostProc {
  explicit Holder(Value v) : held(std::move(v)) {}
  Result Call(Env&, ArgSpan) override { return held; }
  Value held;
};

Value Wrap(Kind kind, Value inner, SymbolTable& syms) {
  switch (kind) {
    case Kind::List: return MakeList({std::move(inner)});
    case Kind::Map: {
      Value m(new Map);
      m.as<Map>()->table["k"] = std::move(inner);
      return m;
    }
    case Kind::Overload: {
      Value o(new Overload);
      o.as<Overload>()->table["Int"] = std::move(inner);
      return o;
    }
    case Kind::Block: return Value(new Block({std::move(inner)}));
    case Kind::Command:
    case Kind::Evaluation: {
      Value order = MakeWord("p");
      std::vector<Value> params{std::move(inner)};
      return quelm::Command::Make(kind, std::move(order), params, syms.NameOf(MakeWord("p")));
    }
    case Kind::Getter: return Value(new Getter(std::move(inner), nullptr));
    case Kind::Defined:
      return Value(new Defined("f", {}, {}, Value(new Block({std::move(inner)}))));
    case Kind::Error: return NewError("e", -1, {std::move(inner)});
    case Kind::Rescue: return Value(new Rescue(Value(new Block({std::move(inner)}))));
    case Kind::Proc: return Value(new Proc(std::make_unique<Holder>(std::move(inner))));
    default: return inner;
  }
}

// A chain far deeper than any stack holds, of each kind of value that holds
// others, is freed on a small stack.
TEST(SmallStack, DeepValuesAreFreedWithoutRecursion) {
  const Kind kinds[] = {Kind::List,    Kind::Map,        Kind::Overload, Kind::Block,
                        Kind::Command, Kind::Evaluation, Kind::Getter,   Kind::Defined,
                        Kind::Error,   Kind::Rescue,     Kind::Proc};
  SymbolTable syms;
  for (Kind kind : kinds) {
    Value chain = MakeString("leaf");
    for (int i = 0; i < 5000; ++i) chain = Wrap(kind, std::move(chain), syms);
    SCOPED_TRACE(std::string(TypeName(chain)));
    RunOnStack(kSmallStacks[0], [&] { chain = Value(); });
    EXPECT_TRUE(chain.isNil());
  }
}

// A host running scripts on a small thread: deep nesting of each kind, and a
// deep list built and dropped, end Ok or fail in order, and the interpreter
// still works after them. The interpreter is made on another thread.
TEST(SmallStack, AHostOnASmallThreadFailsInOrder) {
  Interpreter in;
  std::string list =
      "let l [list]\nlet i 0\n"
      "while {ilt $i 1000} {set l [list $l]; set i [iadd $i 1]}\n"
      "set l 0\nllen [list]\n";
  for (size_t bytes : kSmallStacks) {
    for (const Nesting& s : DeepScripts(999)) {
      SCOPED_TRACE(std::string(s.name) + " on " + std::to_string(bytes >> 10) + " KB");
      RunOnStack(bytes, [&] {
        std::string out;
        in.SetOutput([&out](std::string_view b) { out.append(b); });
        in.SetDiagnostics([](std::string_view) {});
        Outcome o = in.Run("to p {}\nto q {}\n" + s.text);
        EXPECT_TRUE(o.ok() || o.status == Outcome::Status::Failed) << o.error;
        o = in.Run(list);
        EXPECT_TRUE(o.ok()) << o.error;
        EXPECT_EQ(o.text(), "0");
      });
    }
  }
}

}  // namespace
}  // namespace quelm
