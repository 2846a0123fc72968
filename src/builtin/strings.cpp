// Strings as sequences of code points: sadd, sget, slen, runes and wire.
#include "builtins.h"

namespace quelm {

// Implements the string commands, several of them in two forms. A fast form handles only arguments
// that already have the right kinds and returns false for anything else, leaving the full form to
// convert the arguments or report the error. Lengths and indexes count code points, not bytes, and
// a single rune is passed around as an Int.
bool saddFast(Env&, ArgSpan args, Value& out) {
  if (args.size() < 2 || args[0].kind() != Kind::String) return false;
  const Str& s = *args[0].as<Str>();
  if (args[1].isText()) {
    out = AppendText(s, args[1].as<Str>()->view());
    return true;
  }
  if (args[1].kind() != Kind::Int) return false;
  char digits[24];
  out = AppendText(s, ItoaInto(args[1].integer(), digits));
  return true;
}
// `self` stands for the first argument of `sadd`, so `rest` starts at the second. In `set s [sadd
// $s x]` the text can then grow inside the variable's own value.
bool saddUpdate(ArgSpan rest, Value& self) {
  if (rest.empty() || self.kind() != Kind::String) return false;
  if (rest[0].isText()) return Str::AppendInPlace(self, rest[0].as<Str>()->view());
  if (rest[0].kind() != Kind::Int) return false;
  // The longest int64_t, -9223372036854775808, takes 20 characters, so 24 are enough.
  char digits[24];
  return Str::AppendInPlace(self, ItoaInto(rest[0].integer(), digits));
}
Result sadd(Env& env, ArgSpan args) {
  Value s, v;
  if (args.size() >= 2 && args[0].kind() == Kind::String) {
    s = args[0];
    v = args[1];
  } else {
    Value err = Args(args, {Dest::Of(Kind::String, s), Dest::Any(v)});
    if (!err.isNil()) return Failed(env, err);
  }
  if (v.isText()) return AppendText(*s.as<Str>(), v.as<Str>()->view());
  if (v.kind() == Kind::Int) {
    char digits[24];
    return AppendText(*s.as<Str>(), ItoaInto(v.integer(), digits));
  }
  std::string form;
  // Printing other kinds is given the environment and can be stopped midway; the partial text is
  // then dropped.
  if (!AppendString(form, v, &env)) return env.Stopped();
  return AppendText(*s.as<Str>(), form);
}

bool sgetFast(Env&, ArgSpan args, Value& out) {
  if (args.size() < 2 || args[0].kind() != Kind::String || args[1].kind() != Kind::Int)
    return false;
  const Str* text = args[0].as<Str>();
  const int64_t i = args[1].integer();
  // An index out of range is declined here so that `sget` can word the failure.
  if (i < 0 || i >= text->CodePoints()) return false;
  out = Value::Integer(text->CodePointAt(i));
  return true;
}
Result sget(Env& env, ArgSpan args) {
  Value s;
  int64_t i = 0;
  if (args.size() >= 2 && args[0].kind() == Kind::String && args[1].kind() == Kind::Int) {
    s = args[0];
    i = args[1].integer();
  } else {
    Value err = Args(args, {Dest::Of(Kind::String, s), Dest::Int64(i)});
    if (!err.isNil()) return Failed(env, err);
  }
  const Str* text = s.as<Str>();
  if (i < 0 || i >= text->CodePoints()) return env.FailString("index out of range");
  return Value::Integer(text->CodePointAt(i));
}

bool slenFast(Env&, ArgSpan args, Value& out) {
  if (args.size() != 1 || args[0].kind() != Kind::String) return false;
  out = Value::Integer(args[0].as<Str>()->CodePoints());
  return true;
}
Result slen(Env& env, ArgSpan args) {
  Value s;
  Value err = Args(args, {Dest::Of(Kind::String, s)});
  if (!err.isNil()) return Failed(env, err);
  return Value::Integer(s.as<Str>()->CodePoints());
}

Result runes(Env& env, ArgSpan args) {
  Value s;
  Value err = Args(args, {Dest::Of(Kind::String, s)});
  if (!err.isNil()) return Failed(env, err);
  std::string_view text = s.as<Str>()->view();
  SlotVector items;
  const char* p = text.data();
  const char* end = p + text.size();
  // In pieces, between which the run is asked whether to go on.
  constexpr ptrdiff_t kPiece = 1 << 16;
  while (p < end) {
    // The piece ends at `stop`, but decoding may read up to `end`, so a rune across the border
    // stays whole: one of three bytes starting at offset 65535 is read through 65537, and the next
    // piece starts at 65538.
    const char* stop = end - p > kPiece ? p + kPiece : end;
    while (p < stop) items.push_back(Value::Integer(DecodeOne(p, end)));
    if (!env.KeepGoing()) return env.Stopped();
  }
  return MakeListFrom(std::move(items));
}

Result wire(Env&, ArgSpan args) {
  std::string out;
  for (const Value& a : args) {
    int64_t n = 0;
    Value err = Convert(a, Dest::Int64(n));
    // The text built so far comes back beside the failure, which is not recorded.
    if (!err.isNil()) return {MakeString(out), Effect::Fail(err)};
    // Only the low 32 bits are kept, and the range check comes after: 4294967361 becomes 65 and is
    // written as "A".
    auto cp = static_cast<int32_t>(static_cast<uint32_t>(n));
    // Negative numbers, surrogates and values above 0x10FFFF become U+FFFD instead of failing.
    if (cp < 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    EncodeUtf8(static_cast<char32_t>(cp), out);
  }
  return MakeString(out);
}

}  // namespace quelm
