// The code form of a block: what the compiled evaluator (run.h) runs.
//
// A block is compiled the first time it runs, never before, and its code is
// kept with it (Block::code) until the block goes. The code is three flat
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
//    is called without pushing one.
// Nothing about what a name means is decided here: a site reads its name's
// binding when it runs (see run.cpp), so rebinding is seen at once.
#pragma once

#include <cstdint>
#include <vector>

#include "value.h"

namespace quelm {

struct CodeParam {
  enum Op : uint8_t {
    kValue,   // `value` as it is
    kLookup,  // the binding of `sym`, or none
    kSite,    // the result of site `site`
    kEval,    // the evaluation of `value`
  };
  Op op;
  uint32_t site;
  Symbol* sym;
  const Value* value;
};

struct CodeSite {
  const Command* cmd;
  // The literal order's name, or null: the order is evaluated and printed.
  Symbol* name;
  uint32_t first;  // its parameters: params[first, first + count)
  uint32_t count;
  bool bracket;  // an Evaluation, with a frame of its own around the command
  bool simple;   // every parameter is a kValue or a kLookup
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
  // Source positions of the sites will sit beside these arrays, indexed as
  // `sites` is, so that a failure can name the command it left.
};

// Compiles a block.
BlockCode* Compile(const Block* b);
// The code of a block, compiled on the first call.
inline const BlockCode& CodeOf(const Block* b) {
  if (!b->code) [[unlikely]]
    b->code = Compile(b);
  return *b->code;
}

// Compiles one command into `code` (for a command met outside any block, a
// statement handed over by itself); returns its site.
uint32_t CompileCommand(BlockCode& code, const Command* c);

}  // namespace quelm
