// Arithmetic, comparison, equality, stepping, conversion and logic commands.
#include "../parse.h"
#include "builtins.h"

namespace quelm {

namespace {

// Applies `op` to the first two arguments. `op` returns a ready Value, not a bare number, so
// arithmetic and comparison can share this body. Arguments after the second do not prevent the
// direct path.
template <class Op>
Result IntBinop(Env& env, ArgSpan args, Op op) {
  // Two Ints, the usual case, bind without the general conversion.
  if (args.size() >= 2 && args[0].kind() == Kind::Int && args[1].kind() == Kind::Int)
    return op(args[0].integer(), args[1].integer());
  int64_t a = 0, b = 0;
  // Args fills `a` and `b` through the destinations and returns nil on success. Anything else is
  // the error, and `op` is then not called.
  Value err = Args(args, {Dest::Int64(a), Dest::Int64(b)});
  if (!err.isNil()) return Failed(env, err);
  return op(a, b);
}

// The fast entry of a command of two Ints.
template <class Op>
bool IntBinopFast(ArgSpan args, Value& out, Op op) {
  // False means not handled, not failed: `out` is untouched and the full entry has to do the work,
  // including any conversion or error message. The size test comes first because the kinds are
  // read by index.
  if (args.size() < 2 || args[0].kind() != Kind::Int || args[1].kind() != Kind::Int) return false;
  out = op(args[0].integer(), args[1].integer());
  return true;
}

// Adapts an `op` that yields a plain bool to IntBinop by wrapping its answer in a Boolean value.
template <class Op>
Result IntCompare(Env& env, ArgSpan args, Op op) {
  return IntBinop(env, args, [op](int64_t a, int64_t b) { return Value::Boolean(op(a, b)); });
}

// The shared body of inc and dec. Its failures are returned, not recorded,
// and come with the Int 0 as their value.
Result updateIntByName(Env& env, ArgSpan args, int64_t delta) {
  Symbol* s;
  if (!args.empty() && args[0].kind() == Kind::Word) {
    s = env.syms.Find(*args[0].as<Str>());
  } else {
    Value name;
    Value err = Args(args, {Dest::Of(Kind::Word, name)});
    if (!err.isNil()) return {Value::Integer(0), Effect::Fail(err)};
    s = env.syms.Find(*name.as<Str>());
  }
  // A name without a symbol and a name without a binding are treated alike. The bound value must
  // already be an Int: with x bound to 5, inc gives 6, but with x bound to the String "5" it
  // fails, as nothing is converted here.
  const Value* v = s ? env.Find(s) : nullptr;
  if (!v || v->kind() != Kind::Int)
    return {Value::Integer(0), Effect::Fail(ErrorFromString("Not an integer."))};
  // The sum wraps, so inc on the largest 64-bit integer gives the smallest. It is computed before
  // the store because `v` points at the binding about to be overwritten.
  Value next = Value::Integer(AddWrapping(v->integer(), delta));
  // An ordinary name is updated where it was found; the fixed-slot names go
  // through Set, which keeps a not yet built argv consistent.
  if (s->special)
    (void)env.Set(s, next);
  else
    *const_cast<Value*>(v) = next;
  return next;
}

// The fast entry of inc and dec: an ordinary name bound to an Int.
bool UpdateIntFast(Env& env, ArgSpan args, int64_t delta, Value& out) {
  if (args.empty() || args[0].kind() != Kind::Word) return false;
  // A null symbol sends the call to the full entry, which also deals with the special names that
  // must go through Set.
  Symbol* s = FastName(args[0]);
  if (!s) return false;
  const Value* v = env.Find(s);
  if (!v || v->kind() != Kind::Int) return false;
  // `out` is assigned only after every check has passed, so a false return leaves both it and the
  // variable as they were. The new value goes to both places, because inc and dec also return it.
  out = Value::Integer(AddWrapping(v->integer(), delta));
  *const_cast<Value*>(v) = out;
  return true;
}

// Two booleans, the usual case, for a fast entry.
template <class Op>
bool BoolBinopFast(ArgSpan args, Value& out, Op op) {
  // Both operands must already be Bool; other kinds are left to the full entry. They were
  // evaluated before the command was entered, so `&&` and `||` in `op` cannot skip evaluating the
  // second.
  if (args.size() < 2 || args[0].kind() != Kind::Bool || args[1].kind() != Kind::Bool) return false;
  out = Value::Boolean(op(args[0].boolean(), args[1].boolean()));
  return true;
}

template <class Op>
Result boolBinop(Env& env, ArgSpan args, Op op) {
  bool a = false, b = false;
  Value err = Args(args, {Dest::Boolean(a), Dest::Boolean(b)});
  if (!err.isNil()) return Failed(env, err);
  return Value::Boolean(op(a, b));
}

}  // namespace

// Each fast entry and its full entry must compute the same answer for the same Ints, so a change
// to the operation in one has to be made in the other as well.
bool iaddFast(Env&, ArgSpan args, Value& out) {
  return IntBinopFast(args, out,
                      [](int64_t a, int64_t b) { return Value::Integer(AddWrapping(a, b)); });
}
Result iadd(Env& env, ArgSpan args) {
  return IntBinop(env, args,
                  [](int64_t a, int64_t b) { return Value::Integer(AddWrapping(a, b)); });
}

bool isubFast(Env&, ArgSpan args, Value& out) {
  return IntBinopFast(args, out,
                      [](int64_t a, int64_t b) { return Value::Integer(SubWrapping(a, b)); });
}
Result isub(Env& env, ArgSpan args) {
  return IntBinop(env, args,
                  [](int64_t a, int64_t b) { return Value::Integer(SubWrapping(a, b)); });
}

// Wrapping keeps the low 64 bits: 2^62 times 4 is 2^64, which gives 0.
bool imulFast(Env&, ArgSpan args, Value& out) {
  return IntBinopFast(args, out,
                      [](int64_t a, int64_t b) { return Value::Integer(MulWrapping(a, b)); });
}
Result imul(Env& env, ArgSpan args) {
  return IntBinop(env, args,
                  [](int64_t a, int64_t b) { return Value::Integer(MulWrapping(a, b)); });
}

bool idivFast(Env&, ArgSpan args, Value& out) {
  if (args.size() < 2 || args[0].kind() != Kind::Int || args[1].kind() != Kind::Int) return false;
  const int64_t a = args[0].integer(), b = args[1].integer();
  if (b == 0) return false;  // the full entry fails
  // The smallest 64-bit integer divided by -1 does not fit and is undefined in C++, so -1 is
  // handled by a wrapping negation. Other divisors use C++ division, which truncates toward zero:
  // -7 / 2 is -3.
  out = Value::Integer(b == -1 ? SubWrapping(0, a) : a / b);
  return true;
}
Result idiv(Env& env, ArgSpan args) {
  int64_t a = 0, b = 0;
  Value err = Args(args, {Dest::Int64(a), Dest::Int64(b)});
  if (!err.isNil()) return Failed(env, err);
  // Zero has to be ruled out before the division below, which would be undefined. The failure is
  // returned as an effect with a nil value.
  if (b == 0) return {Value(), Effect::Fail(ErrorFromString("division by 0"))};
  // Negating wraps, so the smallest integer divided by -1 is itself.
  if (b == -1) return Value::Integer(SubWrapping(0, a));
  return Value::Integer(a / b);
}

bool igtFast(Env&, ArgSpan args, Value& out) {
  return IntBinopFast(args, out, [](int64_t a, int64_t b) { return Value::Boolean(a > b); });
}
Result igt(Env& env, ArgSpan args) {
  return IntCompare(env, args, [](int64_t a, int64_t b) { return a > b; });
}
bool iltFast(Env&, ArgSpan args, Value& out) {
  return IntBinopFast(args, out, [](int64_t a, int64_t b) { return Value::Boolean(a < b); });
}
Result ilt(Env& env, ArgSpan args) {
  return IntCompare(env, args, [](int64_t a, int64_t b) { return a < b; });
}
bool igeFast(Env&, ArgSpan args, Value& out) {
  return IntBinopFast(args, out, [](int64_t a, int64_t b) { return Value::Boolean(a >= b); });
}
Result ige(Env& env, ArgSpan args) {
  return IntCompare(env, args, [](int64_t a, int64_t b) { return a >= b; });
}
bool ileFast(Env&, ArgSpan args, Value& out) {
  return IntBinopFast(args, out, [](int64_t a, int64_t b) { return Value::Boolean(a <= b); });
}
Result ile(Env& env, ArgSpan args) {
  return IntCompare(env, args, [](int64_t a, int64_t b) { return a <= b; });
}
bool ieqFast(Env&, ArgSpan args, Value& out) {
  return IntBinopFast(args, out, [](int64_t a, int64_t b) { return Value::Boolean(a == b); });
}
Result ieq(Env& env, ArgSpan args) {
  return IntCompare(env, args, [](int64_t a, int64_t b) { return a == b; });
}

bool seqFast(Env&, ArgSpan args, Value& out) {
  // Strings and Words both hold a Str and are compared by their bytes alone, so a Word and a
  // String with the same text are equal. Other kinds go to the full entry.
  auto text = [](const Value& v) { return v.kind() == Kind::String || v.kind() == Kind::Word; };
  if (args.size() < 2 || !text(args[0]) || !text(args[1])) return false;
  out = Value::Boolean(args[0].as<Str>()->view() == args[1].as<Str>()->view());
  return true;
}
Result seq(Env& env, ArgSpan args) {
  TextArg a, b;
  Value err = Args(args, {Dest::Text(a), Dest::Text(b)});
  if (!err.isNil()) return Failed(env, err);
  return Value::Boolean(a.view == b.view);
}

Result teq(Env& env, ArgSpan args) {
  Value a, b;
  Value err = Args(args, {Dest::Of(Kind::Type, a), Dest::Of(Kind::Type, b)});
  if (!err.isNil()) return Failed(env, err);
  // Type values carry their text in a Str, so two types are equal when those texts match, even if
  // they are separate objects.
  return Value::Boolean(a.as<Str>()->view() == b.as<Str>()->view());
}

Result inc(Env& env, ArgSpan args) { return updateIntByName(env, args, 1); }
Result dec(Env& env, ArgSpan args) { return updateIntByName(env, args, -1); }
bool incFast(Env& env, ArgSpan args, Value& out) { return UpdateIntFast(env, args, 1, out); }
bool decFast(Env& env, ArgSpan args, Value& out) { return UpdateIntFast(env, args, -1, out); }

bool strFast(Env&, ArgSpan args, Value& out) {
  // Unlike the two-operand fast entries, this one wants the exact argument count and leaves any
  // other count to the full entry.
  if (args.size() != 1) return false;
  if (args[0].kind() == Kind::String) {
    out = args[0];
    return true;
  }
  if (args[0].kind() != Kind::Int) return false;
  // The longest 64-bit integer in decimal, -9223372036854775808, takes 20 characters, so 24 is
  // enough.
  char digits[24];
  out = MakeString(ItoaInto(args[0].integer(), digits));
  return true;
}

Result str(Env& env, ArgSpan args) {
  Value v;
  Value err = Args(args, {Dest::Any(v)});
  if (!err.isNil()) return Failed(env, err);
  // A String comes back as it is, so applying str twice gives the same as applying it once.
  if (v.kind() == Kind::String) return v;
  std::string form;
  // A false return means the conversion was stopped, so the partly built text is dropped and the
  // stop is passed on in place of a value.
  if (!AppendString(form, v, &env)) return env.Stopped();
  return MakeString(form);
}

Result int_(Env& env, ArgSpan args) {
  Value v;
  Value err = Args(args, {Dest::Any(v)});
  if (!err.isNil()) return Failed(env, err);
  // An Int needs no trip through text. Any other value is first written out as str would write it,
  // then parsed as an integer.
  if (v.kind() == Kind::Int) return v;
  // The trailing space guarantees a non-digit after the last digit.
  std::string form;
  if (!AppendString(form, v, &env)) return env.Stopped();
  // The parser works on code points and not bytes, hence the decoding.
  std::u32string text = DecodeUtf8(form + " ");
  // Parsing starts at the first character. The parser receives the position by reference, but it
  // is not looked at afterwards.
  int64_t index = 0;
  return ParseIntegerAt(text, index);
}

bool bandFast(Env&, ArgSpan args, Value& out) {
  return BoolBinopFast(args, out, [](bool a, bool b) { return a && b; });
}
bool borFast(Env&, ArgSpan args, Value& out) {
  return BoolBinopFast(args, out, [](bool a, bool b) { return a || b; });
}
// On two bools, `!=` is exclusive or: true with false gives true, true with true gives false.
bool bxorFast(Env&, ArgSpan args, Value& out) {
  return BoolBinopFast(args, out, [](bool a, bool b) { return a != b; });
}
Result band(Env& env, ArgSpan args) {
  return boolBinop(env, args, [](bool a, bool b) { return a && b; });
}
Result bor(Env& env, ArgSpan args) {
  return boolBinop(env, args, [](bool a, bool b) { return a || b; });
}
Result bxor(Env& env, ArgSpan args) {
  return boolBinop(env, args, [](bool a, bool b) { return a != b; });
}

bool bnotFast(Env&, ArgSpan args, Value& out) {
  // The general conversion is left to bnot, so a first argument that is not a Bool is declined
  // here without an error.
  if (args.empty() || args[0].kind() != Kind::Bool) return false;
  out = Value::Boolean(!args[0].boolean());
  return true;
}
Result bnot(Env& env, ArgSpan args) {
  bool a = false;
  Value err = Args(args, {Dest::Boolean(a)});
  if (!err.isNil()) return Failed(env, err);
  return Value::Boolean(!a);
}

bool isnilFast(Env&, ArgSpan args, Value& out) {
  // Every kind of argument can be answered here, so only an empty list is declined; isnil then
  // reports it as a failure.
  if (args.empty()) return false;
  out = Value::Boolean(args[0].isNil());
  return true;
}
Result isnil(Env& env, ArgSpan args) {
  if (args.empty()) return env.FailString("isnil requires 1 argument");
  return Value::Boolean(args[0].isNil());
}

}  // namespace quelm
