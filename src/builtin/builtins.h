// The native procedures behind the builtin commands, one family per file.
#pragma once

#include "../convert.h"
#include "../effect.h"
#include "../environment.h"
#include "../support.h"
#include "../value.h"

namespace quelm {

// Integer arithmetic wraps around on 64 bits.
inline int64_t AddWrapping(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t SubWrapping(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t MulWrapping(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Records a binding failure on the caller's frame and returns it.
inline Result Failed(Env& env, Value err) { return {Value(), env.Fail(std::move(err))}; }

// Fast entries (see FastFn), each defined beside its builtin.
bool iaddFast(Env&, ArgSpan args, Value& out);
bool isubFast(Env&, ArgSpan args, Value& out);
bool imulFast(Env&, ArgSpan args, Value& out);
bool idivFast(Env&, ArgSpan args, Value& out);
bool igtFast(Env&, ArgSpan args, Value& out);
bool iltFast(Env&, ArgSpan args, Value& out);
bool igeFast(Env&, ArgSpan args, Value& out);
bool ileFast(Env&, ArgSpan args, Value& out);
bool ieqFast(Env&, ArgSpan args, Value& out);
bool bandFast(Env&, ArgSpan args, Value& out);
bool borFast(Env&, ArgSpan args, Value& out);
bool bxorFast(Env&, ArgSpan args, Value& out);
bool bnotFast(Env&, ArgSpan args, Value& out);
bool isnilFast(Env&, ArgSpan args, Value& out);
bool nopFast(Env&, ArgSpan args, Value& out);
bool valFast(Env&, ArgSpan args, Value& out);
bool typeofFast(Env&, ArgSpan args, Value& out);
bool lgetFast(Env&, ArgSpan args, Value& out);
bool llenFast(Env&, ArgSpan args, Value& out);
bool mgetFast(Env&, ArgSpan args, Value& out);
bool msetFast(Env&, ArgSpan args, Value& out);
bool incFast(Env& env, ArgSpan args, Value& out);
bool decFast(Env& env, ArgSpan args, Value& out);
bool seqFast(Env&, ArgSpan args, Value& out);
bool strFast(Env&, ArgSpan args, Value& out);
bool letFast(Env& env, ArgSpan args, Value& out);
bool setFast(Env& env, ArgSpan args, Value& out);
bool getFast(Env& env, ArgSpan args, Value& out);
bool saddFast(Env&, ArgSpan args, Value& out);
bool sgetFast(Env&, ArgSpan args, Value& out);
bool slenFast(Env&, ArgSpan args, Value& out);
bool listFast(Env&, ArgSpan args, Value& out);
bool laddFast(Env&, ArgSpan args, Value& out);
bool lsetFast(Env&, ArgSpan args, Value& out);

// Update entries (see UpdateFn), each defined beside its builtin.
bool saddUpdate(ArgSpan rest, Value& self);
bool laddUpdate(ArgSpan rest, Value& self);

// The symbol of a name given as a text, for a fast entry that reads or
// writes it: null unless the text was interned already (its symbol cached)
// and the name is an ordinary one, kept in no frame's fixed slots.
inline Symbol* FastName(const Value& v) {
  if (v.kind() != Kind::Word && v.kind() != Kind::String) return nullptr;
  Symbol* s = v.as<Str>()->symbol();
  return s && !s->special ? s : nullptr;
}

// output.cpp
Result print_(Env& env, ArgSpan args);
Result write(Env& env, ArgSpan args);
Result expand(Env& env, ArgSpan args);
Result p(Env& env, ArgSpan args);

// help.cpp
Result help(Env& env, ArgSpan args);
Result explain(Env& env, ArgSpan args);

// arith.cpp
Result iadd(Env& env, ArgSpan args);
Result isub(Env& env, ArgSpan args);
Result imul(Env& env, ArgSpan args);
Result idiv(Env& env, ArgSpan args);
Result igt(Env& env, ArgSpan args);
Result ilt(Env& env, ArgSpan args);
Result ige(Env& env, ArgSpan args);
Result ile(Env& env, ArgSpan args);
Result ieq(Env& env, ArgSpan args);
Result seq(Env& env, ArgSpan args);
Result teq(Env& env, ArgSpan args);
Result inc(Env& env, ArgSpan args);
Result dec(Env& env, ArgSpan args);
Result str(Env& env, ArgSpan args);
Result int_(Env& env, ArgSpan args);
Result band(Env& env, ArgSpan args);
Result bor(Env& env, ArgSpan args);
Result bxor(Env& env, ArgSpan args);
Result bnot(Env& env, ArgSpan args);
Result isnil(Env& env, ArgSpan args);

// control.cpp
Result if_(Env& env, ArgSpan args);
Result switch_(Env& env, ArgSpan args);
Result while_(Env& env, ArgSpan args);
Result to(Env& env, ArgSpan args);
Result do_(Env& env, ArgSpan args);
Result rescue(Env& env, ArgSpan args);
Result ret(Env& env, ArgSpan args);
Result break_(Env& env, ArgSpan args);
Result fail(Env& env, ArgSpan args);
Result val(Env& env, ArgSpan args);
Result nop(Env& env, ArgSpan args);
Result typeof_(Env& env, ArgSpan args);
Result type_(Env& env, ArgSpan args);

// vars.cpp
Result let(Env& env, ArgSpan args);
Result set(Env& env, ArgSpan args);
Result get(Env& env, ArgSpan args);

// strings.cpp
Result sadd(Env& env, ArgSpan args);
Result sget(Env& env, ArgSpan args);
Result slen(Env& env, ArgSpan args);
Result runes(Env& env, ArgSpan args);
Result wire(Env& env, ArgSpan args);

// lists.cpp
Result list(Env& env, ArgSpan args);
Result ladd(Env& env, ArgSpan args);
Result lget(Env& env, ArgSpan args);
Result lset(Env& env, ArgSpan args);
Result llen(Env& env, ArgSpan args);
Result lsort(Env& env, ArgSpan args);
Result lslice(Env& env, ArgSpan args);
Result leach(Env& env, ArgSpan args);

// maps.cpp
Result map_(Env& env, ArgSpan args);
Result mget(Env& env, ArgSpan args);
Result mset(Env& env, ArgSpan args);
Result mkeys(Env& env, ArgSpan args);
Result meach(Env& env, ArgSpan args);

// overload.cpp
Result overload(Env& env, ArgSpan args);

}  // namespace quelm
