// The registry: every builtin command with its help text.
#include "../builtin.h"

#include "builtins.h"

namespace quelm {

namespace {

// Holds the tables of builtin commands and loads them into an Env, one Register call for each row.
// A row joins a command name to its function, its help text and its entries; a row that gives no
// entries gets an empty set, and a lone function in the inner braces fills the first member of
// ProcEntries. The names matter beyond lookup: ShapeControl in compile.cpp matches the control
// commands by their spelling, so a row with a `.control` mark and the word tested there have to
// change together. The main table and the loop table are loaded by separate calls.
struct Row {
  const char* name;
  NativeFn fn;
  const char* help;
  // Its fast and update entries, beside its definition, and its marks.
  ProcEntries entries = {};
};

// Registered in this order. The order shows: `iadd` appears twice and the
// later help text is the one kept.
constexpr Row kBuiltins[] = {
    {"sadd",
     sadd,
     "returns a string  with $2 appended to string $1",
     {.fast = saddFast, .update = saddUpdate}},
    {"sget", sget, "gets a rune from a string by index", {sgetFast}},
    {"slen", slen, "returns the length of a string", {slenFast}},
    {"iadd", iadd, "adds two integers together", {iaddFast}},
    {"band", band, "returns true if $1 and $2 arguments are true", {bandFast}},
    {"bor", bor, "returns true if $1 or $2 arguments are true", {borFast}},
    {"bxor", bxor, "returns true if $1 and $2 are different booleans", {bxorFast}},
    {"bnot", bnot, "returns true if $1 is false and false otherwise", {bnotFast}},
    {"ladd",
     ladd,
     "returns a list with $2 appended to List $1",
     {.fast = laddFast, .update = laddUpdate}},
    {"list", list, "creates a new array list", {listFast}},
    {"lget", lget, "gets a value from a list by index", {lgetFast}},
    {"lset", lset, "sets a value to a list by index and value", {lsetFast}},
    {"llen", llen, "returns the length of a list", {llenFast}},
    {"lsort", lsort, "returns the List $1 sorted by string value"},
    {"leach", leach, "calls the block $4 for each entry in the list", {.control = Control::kLeach}},
    {"lslice", lslice, "slices the list $1 from $2 to $3"},
    {"iadd", iadd, "adds and Ints to and Int", {iaddFast}},
    {"isub", isub, "subtracts an Int from an Int", {isubFast}},
    {"imul", imul, "multiplies an Ints by an Int", {imulFast}},
    {"idiv", idiv, "divides an Int by an Int", {idivFast}},
    {"ilt", ilt, "checks if $1 < $2, where $1 and $2 must be Int", {iltFast}},
    {"ile", ile, "checks if $1 <= $2, where $1 and $2 must be Int", {ileFast}},
    {"igt", igt, "checks if $1 > $2, where $1 and $2 must be Int", {igtFast}},
    {"ige", ige, "checks if $1 >= $2, where $1 and $2 must be Int", {igeFast}},
    {"ieq", ieq, "checks if $1 == $2, where $1 and $2 must be Int", {ieqFast}},
    {"seq", seq, "checks if [str $1] == [str $2]", {seqFast}},
    {"str", str, "converts $1 to String", {strFast}},
    {"wire", wire, "converts unicode character indexes or runes to String"},
    {"runes", runes, "converts String to alist of character indexes or runes"},
    {"int", int_, "converts $1 to Int"},
    {"inc", inc, "increments the named integer $1", {incFast}},
    {"dec", dec, "decrements the named integer $1", {decFast}},
    {"map", map_, "creates a new hash map"},
    {"mget", mget, "gets a value from a map by key", {mgetFast}},
    {"mset", mset, "sets a value to a map by key and value", {msetFast}},
    {"mkeys", mkeys, "returns all keys of a map as an unsorted list"},
    {"meach", meach, "calls the block $4 for each entry in the map", {.control = Control::kMeach}},
    {"p", p, "print debug output"},
    {"print", print_, "print to the environnment's current writer with interpolation"},
    {"write", write, "write to the environnment's current writer"},
    {"to", to, "define a procedure"},
    {"do", do_, "execute a command $1 with arguments in $2 as array"},
    {"ret", ret, "return from a procedure", {.control = Control::kReturn}},
    {"return", ret, "return from a procedure", {.control = Control::kReturn}},
    {"break", break_, "return from a block", {.control = Control::kBreak}},
    {"val", val, "gets the value of a value", {valFast}},
    {"let",
     let,
     "creates a new vavariable with given value",
     {.fast = letFast, .binds = true, .assign = Assign::kLet}},
    {"set", set, "sets an existing variable", {.fast = setFast, .assign = Assign::kSet}},
    {"get", get, "get the contents of a variable", {getFast}},
    {"help", help, "get help for a procedure"},
    {"explain", explain, "set the help for a procedure"},
    {"expand", expand, "interpolate strings from environment"},
    {"fail", fail, "fail execution of a procedure"},
    {"rescue", rescue, "call $1 as the error handler on failure"},
    {"if", if_, "if runs $1 if $0 is true, otherwise runs $2", {.control = Control::kIf}},
    {"isnil", isnil, "returns true if $1 is nil, false if not", {isnilFast}},
    {"switch", switch_, "selects one of many cases", {.control = Control::kSwitch}},
    {"type", type_, "returns $1 converted to a type"},
    {"teq", teq, "checks if $1 and $2 are exactly the same type"},
    {"typeof", typeof_, "returns the type of $1 or Unknown if not known", {typeofFast}},
    {"nop", nop, "does nothing and returns nil", {nopFast}},
    {"overload", overload,
     "creates a command overload named $1 targeting $2 for the types following $2"},
};

// Registered apart, so a host can offer a language without unbounded loops.
constexpr Row kTuringComplete[] = {
    {"while", while_, "executes $2 while $1 returns true", {.control = Control::kWhile}},
};

// Counts rows, not distinct names: `iadd` fills two of the 62, so 61 names result, and `ret` and
// `return` are two names for one function. Adding or removing a row stops the build until the
// number is changed to match, which catches a row lost or doubled in an edit. The `while` table is
// not counted.
static_assert(sizeof kBuiltins / sizeof kBuiltins[0] == 62);

}  // namespace

// `true` and `false` are not commands in the table but names bound to Bool values, so they are
// made with Define instead of Register. The result of both calls is dropped, so a refusal there
// would not reach the caller.
void RegisterBuiltins(Env& env) {
  (void)env.Define("true", Value::Boolean(true), -1);
  (void)env.Define("false", Value::Boolean(false), -1);
  // Goes through the table from top to bottom, which is what makes the second `iadd` row win. Both
  // of its rows carry the same function and fast entry, so only the help text depends on their
  // order.
  for (const Row& row : kBuiltins) env.Register(row.name, row.fn, row.help, row.entries);
}

// A host that wants `while` calls this as well as RegisterBuiltins, which does not do it.
// Compiling a block does not depend on the choice: ShapeControl marks a `while` with two blocks by
// its spelling alone, and what the name means is checked when the command runs.
void RegisterTuringCompleteBuiltins(Env& env) {
  for (const Row& row : kTuringComplete) env.Register(row.name, row.fn, row.help, row.entries);
}

}  // namespace quelm
