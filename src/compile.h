// The code form of a block: what the compiled evaluator (run.h) runs.
//
// A block is compiled the first time it runs, never before, and its code is
// kept with it (Block::code) until the block goes. A command outside any
// block (a statement of a script's top level, which runs once) is not
// compiled: the runner reads its parameters from the tree, deciding on each
// as compiling would (SelfEvaluating, LiteralGetter below). The code is three flat
// arrays: the statements, the command sites, and the parameters of all the
// sites, each site owning a run of the parameters. A bracket written as a
// parameter is a site of its own, referred to by index, so a statement with
// nested brackets is one tree laid out in the arrays. Everything the code
// points at (commands, getters, literal values, symbols) belongs to the
// block's parse tree, which never changes and lives as long as the code.
//
// What compiling decides, once:
//  - a command whose order is a literal looks up the order's symbol directly;
//  - a parameter is a value handed over as it is (literals and the lazy
//    kinds), a lookup of a symbol (a getter of a literal name), a nested
//    site (a bracket), or, for anything else, a general evaluation;
//  - whether every parameter of a site can be evaluated without a frame for
//    the command (values and lookups only): then a builtin with a fast entry
//    is called without pushing one;
//  - which brackets are leaves: a named command of values and lookups only,
//    which a builtin with a fast entry answers without any frame of its own
//    when its name means one;
//  - which brackets are nests: a named command of values, lookups, leaves
//    and nests, whose frames are counted, not pushed, while nothing in them
//    runs code (see run.cpp);
//  - which sites name a name and then a leaf that looks that name up first,
//    so that the leaf may make its value in the name's binding.
// Nothing about what a name means is decided here: a site reads its name's
// binding when it runs (see run.cpp), so rebinding is seen at once. (Which
// sites are worth looking at for an update, below, is guessed from what a
// name means when the block first runs; a wrong guess costs only speed.)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "value.h"

namespace quelm {

struct CodeParam {
  enum Op : uint8_t {
    kValue,   // `value` as it is
    kLookup,  // the binding of `sym`, or none
    kLeaf,    // the result of site `site`, a bracket of a named command
              // whose parameters are all kValue or kLookup
    kNest,    // the result of site `site`, a bracket of a named command
              // whose parameters are kValue, kLookup, kLeaf or kNest, and
              // not all of the first two
    kSite,    // the result of site `site`, any other bracket
    kEval,    // the evaluation of `value`
  };
  Op op;
  uint32_t site;
  Symbol* sym;
  const Value* value;
};

// The control builtin a command's name and parameters fit, if any: its
// name, and the blocks it runs written in place (an if's, with its else block
// directly after it or after a word; a while's two; a block after each case of
// a switch; the body of a leach or a meach), or any parameters for return,
// ret and break. Whether the name still means that builtin is for the runner
// to check each time the command runs.
struct ControlShape {
  Control control = Control::kNone;
  uint8_t elseAt = 0;  // for an if: the else block's parameter, or 0
};
ControlShape ShapeControl(const Symbol* name, std::span<const Value> ps);

struct CodeSite {
  const Command* cmd;
  // The literal order's name, or null: the order is evaluated and printed.
  Symbol* name;
  uint32_t first;  // its parameters: params[first, first + count)
  uint32_t count;
  bool bracket;  // an Evaluation, with a frame of its own around the command
  bool simple;   // every parameter is a kValue or a kLookup
  bool pure;     // every parameter is a kValue, a kLookup, a kLeaf or a kNest
  // Two parameters, a name and a leaf whose first parameter looks that name
  // up (`set l [ladd $l $x]`), the leaf's name meaning a builtin with an
  // update entry when the block was compiled: should the names mean a
  // binding builtin and such a builtin when the site runs, the leaf's value
  // may be made in the binding itself (see run.cpp).
  bool update;
  // The control builtin the site is shaped for (see ShapeControl): run by
  // the runner itself while the name means it.
  ControlShape control;
  // &params[first], set once the block is compiled.
  const CodeParam* params;
};

struct CodeStmt {
  enum Op : uint8_t {
    kSite,   // the command at site `site`
    kBlock,  // the nested block `value`, run in place
    kNone,   // a comment: none
    kEval,   // the evaluation of `value`
  };
  Op op;
  uint32_t site;
  const Value* value;
};

struct BlockCode {
  std::vector<CodeStmt> stmts;
  std::vector<CodeSite> sites;
  std::vector<CodeParam> params;
  // Where the block's statements were written (indexed as `stmts` is), for
  // the trace of a failure leaving one; null when not known.
  const SourceMap* where = nullptr;
  // When the block is one command of a literal name whose parameters are
  // values and lookups of ordinary names (none a frame's own, such as "1"
  // or RESULT): that command's site, so that the runner may run it alone,
  // without the frame the block would run in (a call of a procedure with
  // this body, an if branch) or its statement loop (a loop condition; see
  // run.cpp); null otherwise.
  const CodeSite* sole = nullptr;
};

// What compiling decides about a parameter, also used where a command runs
// from its parse tree: whether it evaluates to itself whatever the
// arguments, and whether it is a getter of a literal name, which reads as one
// lookup of the symbol the getter holds.
inline bool SelfEvaluating(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
    case Kind::Bool:
    case Kind::Int:
    case Kind::String:
    case Kind::Word:
    case Kind::Type:
    case Kind::Map:
    case Kind::Error:
    case Kind::Block:
    case Kind::Rescue:
    case Kind::Defined: return true;
    default: return false;
  }
}
inline bool LiteralGetter(const Value& v) {
  if (v.kind() != Kind::Getter) return false;
  const Getter* g = v.as<Getter>();
  return g->sym && g->key.kind() >= Kind::Bool && g->key.kind() <= Kind::Type &&
         g->key.kind() != Kind::Unbound;
}
// The name of a command whose order is a literal, which the parser gave it;
// null for any other order, which is evaluated and printed.
inline Symbol* LiteralOrderName(const Command* c) {
  const Kind k = c->order.kind();
  return k >= Kind::Bool && k <= Kind::Type && k != Kind::Unbound ? c->orderSym : nullptr;
}

// Compiles a block.
BlockCode* Compile(const Block* b);
// The code of a block, compiled on the first call.
inline const BlockCode& CodeOf(const Block* b) {
  if (!b->code) [[unlikely]]
    b->code = Compile(b);
  return *b->code;
}

}  // namespace quelm
