// The C interface, exercised the way a C host uses it: through
// <quelm/quelm_c.h> alone.
#include <quelm/quelm_c.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The writer that Captured installs for both streams. `user` is the std::string to append to, and
// the explicit length keeps any NUL bytes in the text. Returning 0 reports success; a nonzero
// return would make the writing command fail, as WritersCaptureDiscardAndFail shows.
int Append(const char* bytes, size_t length, void* user) {
  static_cast<std::string*>(user)->append(bytes, length);
  return 0;
}

// An interpreter whose output and diagnostics are captured.
struct Captured {
  // The interpreter keeps the addresses of `out` and `diag`, so a Captured has to stay where it
  // was built. Both strings already exist here, since members are constructed before the
  // constructor body runs.
  Captured() {
    quelm_set_output(in, Append, &out);
    quelm_set_diagnostics(in, Append, &diag);
  }
  // The body runs before the members are destroyed, so the interpreter is gone before the strings
  // its writers point to.
  ~Captured() { quelm_destroy(in); }
  quelm_interp* in = quelm_create();
  std::string out, diag;
};

// A result freed at the end of the scope.
struct Result {
  // Correct also when no run stored anything, because quelm_result_free accepts NULL. Pass `&r` to
  // one run only: a second would overwrite the pointer to the first result, which then could not
  // be freed.
  ~Result() { quelm_result_free(r); }
  quelm_result* r = nullptr;
};

// A value handle freed at the end of the scope.
struct Value {
  // Takes over the handle, so wrap a given handle once and do not free it by hand.
  explicit Value(quelm_value* v) : v(v) {}
  ~Value() { quelm_value_free(v); }
  // Without a length the text is read up to its first NUL. A string that may hold NUL bytes needs
  // quelm_value_text with a length, as MakeReadAndShare does.
  std::string text() const { return quelm_value_text(v, nullptr); }
  quelm_value* v;
};

TEST(CRun, GivesTheStatusValueAndMessage) {
  struct Case {
    const char* script;
    quelm_status status;
    const char* text;    // the value's printed form
    const char* error;   // the message
    const char* source;  // where it failed: the chunk, line and column
    uint32_t line, column;
  };
  const Case cases[] = {
      {"iadd 1 2", QUELM_OK, "3", "", "", 0, 0},
      {"let x 5\nreturn [list $x 6]\nprint never\n", QUELM_OK, "[list 5 6]", "", "", 0, 0},
      {"nosuch 1", QUELM_FAILED, "nil", "Cannot evaluate nil order: nosuch", "text", 1, 1},
      {"let a 1\n  fail \"bad ${1}\" 42", QUELM_FAILED, "nil", "bad 42", "text", 2, 3},
      {"p \"abc", QUELM_FAILED, "nil", "Unexpected end of input.", "text", 2, 1},
  };
  for (const Case& c : cases) {
    // A new interpreter for each case, so the last error cannot be left over from the case before.
    Captured x;
    Result res;
    EXPECT_EQ(quelm_run(x.in, c.script, &res.r), c.status) << c.script;
    ASSERT_NE(res.r, nullptr);
    EXPECT_EQ(quelm_result_status(res.r), c.status) << c.script;
    EXPECT_STREQ(quelm_result_text(res.r), c.text) << c.script;
    EXPECT_STREQ(quelm_result_error(res.r), c.error) << c.script;
    EXPECT_STREQ(quelm_last_error(x.in), c.error) << c.script;
    // A failed run also gives a value handle; it holds nil and has to be freed like any other.
    Value v(quelm_result_value(res.r));
    EXPECT_EQ(v.text(), c.text);
    quelm_location at = quelm_result_location(res.r);
    EXPECT_STREQ(at.source, c.source) << c.script;
    EXPECT_EQ(at.line, c.line) << c.script;
    EXPECT_EQ(at.column, c.column) << c.script;
    // These scripts fail at top level, inside no procedure, so there is no call to list.
    EXPECT_EQ(quelm_result_calls(res.r), 0u) << c.script;
  }
}

TEST(CRun, BytesTakeArgumentsAndFilesRunAsTheProgramRunsThem) {
  Captured x;
  const char* args[] = {"a", "b"};
  const char text[] = "print \"$1 $2 $argc\\n\"\nlet n [slen \"x\0y\"]";  // a NUL byte inside
  // `sizeof text` counts the terminating NUL of the array, so 1 is taken off. The NUL inside the
  // script is part of the text: slen counts x, NUL and y, which makes n 3.
  EXPECT_EQ(quelm_run_bytes(x.in, text, sizeof text - 1, 2, args, nullptr), QUELM_OK)
      << quelm_last_error(x.in);
  EXPECT_EQ(x.out, "a b 2\n");
  int64_t n = 0;
  EXPECT_EQ(quelm_get_int(x.in, "n", &n), 1);
  EXPECT_EQ(n, 3);

  const std::string path = ::testing::TempDir() + "/quelm_c_api.qm";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before it is run.
  std::ofstream(path) << "print \"file $1\\n\"\nreturn 7\n";
  Result res;
  const char* one[] = {"arg"};
  EXPECT_EQ(quelm_run_file(x.in, path.c_str(), 1, one, &res.r), QUELM_OK);
  EXPECT_STREQ(quelm_result_text(res.r), "7");
  // `out` gathers the output of both runs, so the line of the first one is still in front.
  EXPECT_EQ(x.out, "a b 2\nfile arg\n");
  std::remove(path.c_str());
  // The file has just been removed, so the same path now fails at opening. A count of 0 allows
  // NULL for the arguments, and the result may be left out too.
  EXPECT_EQ(quelm_run_file(x.in, path.c_str(), 0, nullptr, nullptr), QUELM_FAILED);
  EXPECT_EQ(std::string(quelm_last_error(x.in)), "open " + path + ": No such file or directory");
}

TEST(CRun, RefusesNullArgumentsWithAMessage) {
  Result res;
  // Even without an interpreter a result is stored, since there is nowhere else to keep the
  // message.
  EXPECT_EQ(quelm_run(nullptr, "iadd 1 1", &res.r), QUELM_FAILED);
  EXPECT_STREQ(quelm_result_error(res.r), "no interpreter");
  // The readers take a NULL result as a failed one whose value is nil.
  EXPECT_EQ(quelm_result_status(nullptr), QUELM_FAILED);
  EXPECT_STREQ(quelm_result_text(nullptr), "nil");

  Captured x;
  EXPECT_EQ(quelm_run(x.in, nullptr, nullptr), QUELM_FAILED);
  EXPECT_STREQ(quelm_last_error(x.in), "quelm_run: the text is NULL");
  // NULL with length 0 is an empty script and succeeds. The next call has real text but claims one
  // argument while passing NULL, and that is refused.
  EXPECT_EQ(quelm_run_bytes(x.in, nullptr, 0, 0, nullptr, nullptr), QUELM_OK);
  EXPECT_EQ(quelm_run_bytes(x.in, "nop", 3, 1, nullptr, nullptr), QUELM_FAILED);
  EXPECT_STREQ(quelm_last_error(x.in), "the arguments are NULL");
  EXPECT_EQ(quelm_run_file(x.in, nullptr, 0, nullptr, nullptr), QUELM_FAILED);
  EXPECT_EQ(quelm_invoke(x.in, nullptr, 0, nullptr, nullptr), QUELM_FAILED);
  EXPECT_EQ(quelm_set(x.in, "v", nullptr), QUELM_FAILED);
  EXPECT_STREQ(quelm_last_error(x.in), "quelm_set: the name or the value is NULL");
  EXPECT_EQ(quelm_set_text(nullptr, "v", "x"), QUELM_FAILED);
  EXPECT_EQ(quelm_get(nullptr, "v"), nullptr);
  EXPECT_EQ(quelm_get(x.in, nullptr), nullptr);
  EXPECT_EQ(quelm_get_text(x.in, nullptr, nullptr), nullptr);
  EXPECT_EQ(quelm_make_string(nullptr), nullptr);
  const char* keys[] = {nullptr};
  // The value is a real nil handle, so it is the NULL key that makes quelm_make_map refuse. The
  // handle still belongs to the test, which frees it below.
  quelm_value* none = quelm_make_nil();
  EXPECT_EQ(quelm_make_map(keys, &none, 1), nullptr);
  EXPECT_EQ(quelm_make_list(nullptr, 1), nullptr);
  quelm_value_free(none);
  // The free functions and quelm_interrupt accept NULL.
  quelm_value_free(nullptr);
  quelm_result_free(nullptr);
  quelm_destroy(nullptr);
  quelm_interrupt(nullptr);
  quelm_free(nullptr);
  EXPECT_STREQ(quelm_last_error(nullptr), "no interpreter");
  EXPECT_NE(std::strlen(quelm_version()), 0u);
}

TEST(CGlobals, TextIntegersAndLists) {
  Captured x;
  ASSERT_EQ(quelm_set_text(x.in, "name", "ann"), QUELM_OK);
  ASSERT_EQ(quelm_set_int(x.in, "n", -42), QUELM_OK);
  const char* items[] = {"b", "a", "c"};
  ASSERT_EQ(quelm_set_list(x.in, "items", items, 3), QUELM_OK);
  ASSERT_EQ(quelm_run(x.in,
                      "let out [expand \"$name $n $items\"]\n"
                      "let flag false\nlet many [list 1 [list 2 3]]",
                      nullptr),
            QUELM_OK)
      << quelm_last_error(x.in);

  size_t length = 0;
  // The caller owns this buffer and returns it with quelm_free, unlike the pointer from
  // quelm_value_text, which goes with its handle.
  char* text = quelm_get_text(x.in, "out", &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "ann -42 [list b a c]");
  quelm_free(text);
  EXPECT_EQ(quelm_get_text(x.in, "unbound", nullptr), nullptr);

  int64_t n = 0;
  EXPECT_EQ(quelm_get_int(x.in, "n", &n), 1);
  EXPECT_EQ(n, -42);
  EXPECT_EQ(quelm_get_int(x.in, "true", &n), 1);  // a Bool counts as -1 or 0
  EXPECT_EQ(n, -1);
  // A marker: both failing reads below return 0 and must leave it as it is. `name` holds the
  // String "ann", which has no integer, and `unbound` holds nothing.
  n = 5;
  EXPECT_EQ(quelm_get_int(x.in, "name", &n), 0);
  EXPECT_EQ(quelm_get_int(x.in, "unbound", &n), 0);
  EXPECT_EQ(n, 5);

  Value many(quelm_get(x.in, "many"));
  ASSERT_NE(many.v, nullptr);
  EXPECT_STREQ(quelm_value_type(many.v), "List");
  ASSERT_EQ(quelm_value_size(many.v), 2u);
  // An element comes back as a handle of its own, freed separately from the list.
  Value inner(quelm_value_at(many.v, 1));
  EXPECT_EQ(inner.text(), "[list 2 3]");
  // The list has the indexes 0 and 1. Index 2 gives a handle on nil, not NULL, so it is freed like
  // the others.
  Value past(quelm_value_at(many.v, 2));
  EXPECT_EQ(quelm_value_is_nil(past.v), 1);
  Value unbound(quelm_get(x.in, "unbound"));
  // An unbound name gives a nil handle here, whereas quelm_get_text gives NULL for it. NULL from
  // quelm_get is the answer to a missing interpreter or name.
  ASSERT_NE(unbound.v, nullptr);
  EXPECT_EQ(quelm_value_is_nil(unbound.v), 1);
}

TEST(CGlobals, CodeOfAnotherInterpreterCannotMove) {
  Captured a, b;
  ASSERT_EQ(quelm_run(a.in, "to f {nop}", nullptr), QUELM_OK);
  Value f(quelm_get(a.in, "f"));
  EXPECT_EQ(quelm_set(b.in, "g", f.v), QUELM_FAILED);
  EXPECT_STREQ(quelm_last_error(b.in),
               "a value of type Defined cannot move to another interpreter");
  // The same handle is accepted by the interpreter it came from, so the refusal above depends on
  // the target and not on the value being code.
  EXPECT_EQ(quelm_set(a.in, "g", f.v), QUELM_OK);
}

TEST(CValues, MakeReadAndShare) {
  Value i(quelm_make_int(7)), s(quelm_make_string_bytes("a\0b", 3)), w(quelm_make_word("wd")),
      t(quelm_make_bool(1)), none(quelm_make_nil());
  size_t length = 0;
  const char* bytes = quelm_value_text(s.v, &length);
  // Both sides are built with a length; a plain C string comparison would stop after "a".
  EXPECT_EQ(std::string(bytes, length), std::string("a\0b", 3));
  EXPECT_STREQ(quelm_value_type(w.v), "Word");
  EXPECT_STREQ(quelm_value_type(none.v), "Unknown");
  EXPECT_EQ(none.text(), "nil");
  EXPECT_EQ(quelm_value_truth(t.v), 1);
  EXPECT_EQ(quelm_value_truth(none.v), 0);
  int64_t n = 0;
  EXPECT_EQ(quelm_value_int(i.v, &n), 1);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(quelm_value_int(s.v, &n), 0);

  // Making a list or map does not take its items over: `i`, `w` and `t` are used again below and
  // freed by their own Value.
  const quelm_value* items[] = {i.v, w.v};
  Value list(quelm_make_list(items, 2));
  EXPECT_EQ(list.text(), "[list 7 wd]");
  // "b" comes twice, first with 7 and then with true, so the three entries make a map of two. Its
  // keys are read in sorted order, not in the order given: index 0 is "a", 1 is "b", and 2 is past
  // the end and gives NULL.
  const char* keys[] = {"b", "a", "b"};
  const quelm_value* values[] = {i.v, w.v, t.v};
  Value map(quelm_make_map(keys, values, 3));
  ASSERT_EQ(quelm_value_size(map.v), 2u);
  EXPECT_STREQ(quelm_value_key(map.v, 0), "a");
  EXPECT_STREQ(quelm_value_key(map.v, 1), "b");
  EXPECT_EQ(quelm_value_key(map.v, 2), nullptr);
  Value b(quelm_value_find(map.v, "b"));
  EXPECT_EQ(b.text(), "true");  // the later entry won
  Value missing(quelm_value_find(map.v, "zz"));
  EXPECT_EQ(quelm_value_is_nil(missing.v), 1);

  // A handle on a list of the interpreter sees what a script changes in
  // place; a copied handle shares it too; a list the host made is copied in.
  Captured x;
  ASSERT_EQ(quelm_run(x.in, "let shared [list 1 2]", nullptr), QUELM_OK);
  Value shared(quelm_get(x.in, "shared"));
  Value again(quelm_value_copy(shared.v));
  ASSERT_EQ(quelm_set(x.in, "mine", list.v), QUELM_OK);
  ASSERT_EQ(quelm_run(x.in, "lset $shared 0 changed\nlset $mine 0 changed", nullptr), QUELM_OK);
  EXPECT_EQ(again.text(), "[list changed 2]");
  EXPECT_EQ(list.text(), "[list 7 wd]");

  ASSERT_EQ(quelm_run(x.in, "let m [map k 1]", nullptr), QUELM_OK);
  // The handle shares the map with the script, so it sees the key that mset adds. "a" sorts before
  // "k" and takes index 0, which is why an index should not be kept across a run that may change
  // the map.
  Value m(quelm_get(x.in, "m"));
  EXPECT_STREQ(quelm_value_key(m.v, 0), "k");
  ASSERT_EQ(quelm_run(x.in, "mset $m a 2", nullptr), QUELM_OK);
  EXPECT_STREQ(quelm_value_key(m.v, 0), "a");  // read again from 0
}

// The commands of the tests. The user data counts the calls.
int Join(quelm_call* call, size_t argc, quelm_value* const* argv, void* user) {
  ++*static_cast<int*>(user);
  std::string joined;
  // The separator goes before each argument but the first: a, 3 and [list b c] become "a+3+[list b
  // c]". The arguments arrive evaluated, so `[iadd 1 2]` is already 3.
  for (size_t i = 0; i < argc; ++i)
    joined += std::string(i ? "+" : "") + quelm_value_text(argv[i], nullptr);
  return quelm_call_return_text(call, joined.c_str());
}

// Shows both ways to fail: a bare nonzero return, which gives the message "native command failed",
// and quelm_call_fail, whose return value is passed on with a message of its own.
int Refuse(quelm_call* call, size_t argc, quelm_value* const*, void*) {
  if (argc == 0) return 1;  // no message: the default one
  return quelm_call_fail(call, "refused");
}

// The argument handles belong to the call, so the command returns one without copying or freeing
// it. argv[0] is read only when there is an argument.
int Echo(quelm_call* call, size_t argc, quelm_value* const* argv, void*) {
  return quelm_call_return(call, argc ? argv[0] : nullptr);
}

// Runs its first argument as script text on the same interpreter and
// returns that run's value, or fails with its message.
int Nested(quelm_call* call, size_t argc, quelm_value* const* argv, void*) {
  if (argc != 1) return quelm_call_fail(call, "one script");
  quelm_result* r = nullptr;
  quelm_status s = quelm_run(quelm_call_interp(call), quelm_value_text(argv[0], nullptr), &r);
  quelm_value* v = quelm_result_value(r);
  // The value and the message are handed to the call before `v` and `r` are freed, because the
  // message text belongs to the result.
  int rc =
      s == QUELM_OK ? quelm_call_return(call, v) : quelm_call_fail(call, quelm_result_error(r));
  quelm_value_free(v);
  quelm_result_free(r);
  return rc;
}

TEST(CCommands, GetArgumentsReturnValuesAndFail) {
  Captured x;
  int calls = 0;
  ASSERT_EQ(quelm_register(x.in, "join", Join, &calls, nullptr, "joins $1 ... with +"), QUELM_OK);
  ASSERT_EQ(quelm_register(x.in, "refuse", Refuse, nullptr, nullptr, nullptr), QUELM_OK);
  ASSERT_EQ(quelm_register(x.in, "echo", Echo, nullptr, nullptr, nullptr), QUELM_OK);
  Result res;
  ASSERT_EQ(quelm_run(x.in, "join a [iadd 1 2] [list b c]", &res.r), QUELM_OK)
      << quelm_last_error(x.in);
  EXPECT_STREQ(quelm_result_text(res.r), "a+3+[list b c]");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(quelm_run(x.in, "echo [list 1 2]", nullptr), QUELM_OK);
  ASSERT_EQ(quelm_run(x.in, "help join", nullptr), QUELM_OK);
  EXPECT_EQ(x.out, "help: join:\njoins $1 ... with +\n");

  EXPECT_EQ(quelm_run(x.in, "refuse 1", nullptr), QUELM_FAILED);
  EXPECT_STREQ(quelm_last_error(x.in), "refused");
  EXPECT_EQ(quelm_run(x.in, "refuse", nullptr), QUELM_FAILED);
  EXPECT_STREQ(quelm_last_error(x.in), "native command failed");
  // A failure of a command is rescued like any other.
  Result rescued;
  EXPECT_EQ(quelm_run(x.in, "to f {rescue {expand \"caught $1\"}; refuse 1}\nf", &rescued.r),
            QUELM_OK);
  EXPECT_STREQ(quelm_result_text(rescued.r), "caught refused");

  // A NULL function fails, and the user data is released at once.
  int released = 0;
  // A lambda without captures converts to the plain function pointer the C interface takes; the
  // counter reaches it through the user data.
  auto release = [](void* u) { ++*static_cast<int*>(u); };
  EXPECT_EQ(quelm_register(x.in, "bad", nullptr, &released, release, nullptr), QUELM_FAILED);
  EXPECT_EQ(released, 1);
}

TEST(CCommands, ReenterTheInterpreter) {
  Captured x;
  ASSERT_EQ(quelm_register(x.in, "nested", Nested, nullptr, nullptr, nullptr), QUELM_OK);
  Result res;
  // Two levels deep: running `outer` calls nested again for `inner`, which gives 22, and 20 + 22
  // is 42. The bracket in `outer` stays plain text until that string is run as a script.
  ASSERT_EQ(
      quelm_run(x.in,
                "let inner \"iadd 11 11\"\nlet outer \"iadd 20 [nested $inner]\"\nnested $outer",
                &res.r),
      QUELM_OK)
      << quelm_last_error(x.in);
  EXPECT_STREQ(quelm_result_text(res.r), "42");
  // A nested failure fails the command, and the outer run goes on rescuing.
  Result failed;
  EXPECT_EQ(quelm_run(x.in, "nested \"fail inner\"", &failed.r), QUELM_FAILED);
  EXPECT_STREQ(quelm_result_error(failed.r), "inner");
  // A nested run shares the budget of the run that called the command.
  quelm_set_step_limit(x.in, 200);
  // Nested passes the inner failure on through quelm_call_fail, yet the outer run still reports
  // the step limit and not an ordinary failure.
  EXPECT_EQ(quelm_run(x.in, "nested \"while {true} {nop}\"", nullptr), QUELM_STEP_LIMIT);
  quelm_set_step_limit(x.in, 0);
  EXPECT_EQ(quelm_run(x.in, "nested \"iadd 1 1\"", nullptr), QUELM_OK);
}

// The interpreter is held by a plain pointer because the test destroys it halfway, while a handle
// on one of its commands is still alive.
TEST(CCommands, UserDataIsReleasedWhenTheCommandIsGone) {
  int released = 0;
  auto release = [](void* u) { ++*static_cast<int*>(u); };
  quelm_interp* in = quelm_create();
  ASSERT_EQ(quelm_register(in, "c", Echo, &released, release, nullptr), QUELM_OK);
  ASSERT_EQ(quelm_register(in, "c", Echo, &released, release, nullptr), QUELM_OK);  // replaced
  EXPECT_EQ(released, 1);
  ASSERT_EQ(quelm_register(in, "d", Echo, &released, release, nullptr), QUELM_OK);
  quelm_value* held = quelm_get(in, "d");
  quelm_destroy(in);
  // The count is 1 from replacing the first "c", then 2 when the interpreter goes and drops the
  // second "c". Freeing the handle on "d" makes it 3.
  EXPECT_EQ(released, 2);  // "d" is still held by a handle
  quelm_value_free(held);
  EXPECT_EQ(released, 3);
}

TEST(CInvoke, CallsAProcedureOfTheScript) {
  Captured x;
  // The procedure computes 4 * 10 and puts it after the word it was given, so the arguments must
  // arrive in order to give "w 40".
  ASSERT_EQ(quelm_run(x.in, "to scale kind n {let m [imul $n 10]; expand \"$kind $m\"}", nullptr),
            QUELM_OK);
  Value kind(quelm_make_word("w")), n(quelm_make_int(4));
  const quelm_value* args[] = {kind.v, n.v};
  Result res;
  EXPECT_EQ(quelm_invoke(x.in, "scale", 2, args, &res.r), QUELM_OK);
  EXPECT_STREQ(quelm_result_text(res.r), "w 40");
  EXPECT_EQ(quelm_invoke(x.in, "no_such", 0, nullptr, nullptr), QUELM_FAILED);
  EXPECT_STREQ(quelm_last_error(x.in), "Cannot evaluate unknown order: no_such");
}

TEST(COutput, WritersCaptureDiscardAndFail) {
  Captured x;
  ASSERT_EQ(quelm_run(x.in, "print \"hi\\n\"\np 1", nullptr), QUELM_OK);
  EXPECT_EQ(x.out, "hi\n");
  EXPECT_FALSE(x.diag.empty());
  quelm_set_output(x.in, nullptr, nullptr);  // discards
  EXPECT_EQ(quelm_run(x.in, "print gone", nullptr), QUELM_OK);
  EXPECT_EQ(x.out, "hi\n");
  // A nonzero return from the writer fails the command that prints. The NULL writer above differs:
  // it drops the text and the run succeeds.
  quelm_set_output(
      x.in, [](const char*, size_t, void*) { return 1; }, nullptr);
  EXPECT_EQ(quelm_run(x.in, "print x", nullptr), QUELM_FAILED);
  EXPECT_STREQ(quelm_last_error(x.in), "output failed");
}

TEST(CBounds, StepLimitAndInterrupt) {
  Captured x;
  quelm_set_step_limit(x.in, 1000);
  Result res;
  // The rescuer must not run for a step limit. That nothing was printed is checked by the empty
  // `out` at the end of the test.
  EXPECT_EQ(quelm_run(x.in, "rescue {print caught}\nwhile {true} {nop}", &res.r), QUELM_STEP_LIMIT);
  EXPECT_STREQ(quelm_result_error(res.r), "step limit reached");
  quelm_set_step_limit(x.in, 0);

  // A run that would pass the memory bound fails, and the interpreter goes on.
  {
    Captured y;
    // 4u << 20 is 4194304. The list stays bound to `l` and grows by one element each turn, so the
    // loop can end only by reaching the bound.
    quelm_set_memory_limit(y.in, 4u << 20);
    Result big;
    EXPECT_EQ(
        quelm_run(y.in, "let l [list]\nlet i 0\nwhile {true} {set l [ladd $l [str $i]]; inc i}",
                  &big.r),
        QUELM_FAILED);
    EXPECT_STREQ(quelm_result_error(big.r), "out of memory");
    quelm_set_memory_limit(y.in, 0);
    Result after;
    EXPECT_EQ(quelm_run(y.in, "iadd 1 2", &after.r), QUELM_OK);
  }

  // From another thread, once the script runs.
  std::atomic<bool> started{false};
  // Registered before the thread is made, since a failing ASSERT returns from the test, and
  // leaving with an unjoined std::thread would end the process.
  ASSERT_EQ(quelm_register(
                x.in, "started",
                [](quelm_call*, size_t, quelm_value* const*, void* u) {
                  *static_cast<std::atomic<bool>*>(u) = true;
                  return 0;
                },
                &started, nullptr, nullptr),
            QUELM_OK);
  // Waits until the script has called `started`; an earlier request could come before the run it
  // is meant to stop, and the loop has no end of its own.
  std::thread watchdog([&] {
    while (!started) std::this_thread::yield();
    quelm_interrupt(x.in);
  });
  EXPECT_EQ(quelm_run(x.in, "started\nwhile {true} {nop}", nullptr), QUELM_INTERRUPTED);
  watchdog.join();
  EXPECT_STREQ(quelm_last_error(x.in), "interrupted");
  // The interrupt ended only the run it met; the next one starts afresh.
  EXPECT_EQ(quelm_run(x.in, "iadd 1 1", nullptr), QUELM_OK);
  EXPECT_EQ(x.out, "");
}

// A signal handler gets no user data, so the interpreter has to reach it through a global.
quelm_interp* signalled = nullptr;

TEST(CBounds, InterruptFromASignalHandler) {
  Captured x;
  signalled = x.in;
  // Installed after `signalled` is set, so the handler never finds it NULL. The former handler is
  // put back before `x` is destroyed.
  auto previous = std::signal(SIGUSR1, [](int) { quelm_interrupt(signalled); });
  ASSERT_EQ(quelm_register(
                x.in, "raise",
                [](quelm_call*, size_t, quelm_value* const*, void*) { return std::raise(SIGUSR1); },
                nullptr, nullptr, nullptr),
            QUELM_OK);
  EXPECT_EQ(quelm_run(x.in, "raise\nwhile {true} {nop}", nullptr), QUELM_INTERRUPTED);
  std::signal(SIGUSR1, previous);
}

TEST(CRun, RunningOutOfMemoryIsAFailedRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocator ends the process when memory runs out";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers' allocator ends the process when memory runs out";
#endif
#endif
  // In a child process whose address space is capped.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Created before the cap is set, so the limit bears on the script and not on starting the
    // interpreter.
    quelm_interp* in = quelm_create();
    rlimit cap{};
    // 300u << 20 is 314572800 bytes. The string doubles each turn from one byte, so 28 doublings
    // give 268435456 and the next would need 536870912, more than the whole address space allowed.
    cap.rlim_cur = cap.rlim_max = 300u << 20;
    // Exit code 2 means the set-up failed, 1 that the run ended otherwise than expected, and 0
    // success. _exit skips the exit handlers and the flushing of stdio buffers the child inherited
    // from the test program.
    if (!in || setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
    quelm_result* r = nullptr;
    quelm_status s = quelm_run(in, "let s \"x\"\nwhile {true} {set s [sadd $s $s]}", &r);
    bool ok = s == QUELM_FAILED && std::strcmp(quelm_result_error(r), "out of memory") == 0 &&
              std::strcmp(quelm_last_error(in), "out of memory") == 0;
    if (!ok) std::fprintf(stderr, "status %d: %s\n", s, quelm_result_error(r));
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal ended the child, for instance an abort on a failed allocation, so such an
  // end is not mistaken for an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CRun, FailuresTellTheCallsTheyLeft) {
  Captured x;
  ASSERT_EQ(quelm_register(x.in, "refuse", Refuse, nullptr, nullptr, nullptr), QUELM_OK);
  Result res;
  ASSERT_EQ(quelm_run(x.in, "to f { refuse 1 }\nto g {\n  f\n}\ng\n", &res.r), QUELM_FAILED);
  quelm_location at = quelm_result_location(res.r);
  EXPECT_STREQ(at.source, "text");
  EXPECT_EQ(at.line, 1u);
  EXPECT_EQ(at.column, 8u);
  ASSERT_EQ(quelm_result_calls(res.r), 2u);
  EXPECT_STREQ(quelm_result_call_name(res.r, 0), "f");
  quelm_location f = quelm_result_call_location(res.r, 0);
  EXPECT_STREQ(f.source, "text");
  EXPECT_EQ(f.line, 3u);
  EXPECT_EQ(f.column, 3u);
  EXPECT_STREQ(quelm_result_call_name(res.r, 1), "g");
  EXPECT_EQ(quelm_result_call_location(res.r, 1).line, 5u);
  EXPECT_EQ(quelm_result_call_name(res.r, 2), nullptr);
  EXPECT_EQ(quelm_result_call_location(res.r, 2).line, 0u);
  EXPECT_EQ(quelm_result_calls(nullptr), 0u);
}

}  // namespace
