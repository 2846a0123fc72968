// Blocks compiled into their code form (see compile.h).
#include "compile.h"

#include <memory>

namespace quelm {

namespace {

// The sites and parameters a command compiles to, its brackets' included.
void Count(const Command* c, size_t& sites, size_t& params) {
  ++sites;
  params += c->params().size();
  for (const Value& p : c->params())
    if (p.kind() == Kind::Evaluation) Count(p.as<Command>(), sites, params);
}

// Whether `site`, compiled with its parameters `ps`, names a name and then a
// leaf whose first parameter looks that name up, and the leaf's name means a
// builtin with an update entry (CodeSite::update).
bool Updates(const BlockCode& code, const CodeSite& site, std::span<const Value> ps) {
  if (ps.size() != 2 || (ps[0].kind() != Kind::Word && ps[0].kind() != Kind::String)) return false;
  const CodeParam& value = code.params[site.first + 1];
  if (value.op != CodeParam::kLeaf) return false;
  const CodeSite& leaf = code.sites[value.site];
  if (leaf.count == 0) return false;
  const CodeParam& first = code.params[leaf.first];
  if (first.op != CodeParam::kLookup || first.sym->name != ps[0].as<Str>()->view()) return false;
  // Only a guess, for speed: what the leaf's name means now, when the block
  // first runs. The runner checks what it means each time.
  const Value* now = leaf.name->found;
  return now && now->kind() == Kind::Proc && now->as<Proc>()->update;
}

// The one command of a block made of it alone, when its name is literal and
// its parameters are values and lookups of ordinary names (BlockCode::sole).
const CodeSite* Sole(const BlockCode& code) {
  if (code.stmts.size() != 1 || code.stmts[0].op != CodeStmt::kSite) return nullptr;
  const CodeSite& site = code.sites[code.stmts[0].site];
  if (site.bracket || !site.simple || !site.name || site.name->special) return nullptr;
  for (uint32_t i = 0; i < site.count; ++i)
    if (site.params[i].op == CodeParam::kLookup && site.params[i].sym->special) return nullptr;
  return &site;
}

// Compiles one command into `code`; returns its site.
uint32_t CompileCommand(BlockCode& code, const Command* c) {
  const auto index = static_cast<uint32_t>(code.sites.size());
  const std::span<const Value> ps = c->params();
  const Kind ok = c->order.kind();
  // The parser gives a literal order its name; any other order is evaluated.
  Symbol* name =
      ok >= Kind::Bool && ok <= Kind::Type && ok != Kind::Unbound ? c->orderSym : nullptr;
  code.sites.push_back({c,
                        name,
                        static_cast<uint32_t>(code.params.size()),
                        static_cast<uint32_t>(ps.size()),
                        c->kind == Kind::Evaluation,
                        true,
                        true,
                        false,
                        {},
                        nullptr});
  // The site's parameters first, side by side; nested sites after them.
  for (const Value& p : ps) {
    CodeParam cp{CodeParam::kEval, 0, nullptr, &p};
    if (SelfEvaluating(p))
      cp.op = CodeParam::kValue;
    else if (LiteralGetter(p)) {
      cp.op = CodeParam::kLookup;
      cp.sym = p.as<Getter>()->sym;
    } else if (p.kind() == Kind::Evaluation)
      cp.op = CodeParam::kSite;
    code.params.push_back(cp);
  }
  bool simple = true, pure = true;
  for (size_t i = 0; i < ps.size(); ++i) {
    const uint32_t at = code.sites[index].first + i;
    if (code.params[at].op == CodeParam::kSite) {
      const uint32_t sub = CompileCommand(code, ps[i].as<Command>());
      code.params[at].site = sub;
      if (code.sites[sub].name && code.sites[sub].simple)
        code.params[at].op = CodeParam::kLeaf;
      else if (code.sites[sub].name && code.sites[sub].pure)
        code.params[at].op = CodeParam::kNest;
    }
    const CodeParam::Op op = code.params[at].op;
    if (op != CodeParam::kValue && op != CodeParam::kLookup) simple = false;
    if (op == CodeParam::kSite || op == CodeParam::kEval) pure = false;
  }
  code.sites[index].simple = simple;
  code.sites[index].pure = pure;
  code.sites[index].update = Updates(code, code.sites[index], ps);
  if (name) code.sites[index].control = ShapeControl(name, ps);
  return index;
}

}  // namespace

ControlShape ShapeControl(const Symbol* name, std::span<const Value> ps) {
  auto block = [&](size_t i) { return ps[i].kind() == Kind::Block; };
  const std::string_view word = name->name;
  const size_t n = ps.size();
  ControlShape shape;
  if (word == "if") {
    if (n < 2 || n > 4 || !block(1)) return shape;
    if (n == 3 && !block(2)) return shape;
    if (n == 4 && (ps[2].kind() != Kind::Word || !block(3))) return shape;
    shape.control = Control::kIf;
    shape.elseAt = static_cast<uint8_t>(n - 1 > 1 ? n - 1 : 0);
  } else if (word == "while") {
    if (n == 2 && block(0) && block(1)) shape.control = Control::kWhile;
  } else if (word == "switch") {
    if (n < 3) return shape;
    for (size_t i = 2; i < n; i += 2)
      if (!block(i)) return shape;
    shape.control = Control::kSwitch;
  } else if (word == "leach" || word == "meach") {
    if (n == 4 && block(3)) shape.control = word[0] == 'l' ? Control::kLeach : Control::kMeach;
  } else if (word == "return" || word == "ret") {
    shape.control = Control::kReturn;
  } else if (word == "break") {
    shape.control = Control::kBreak;
  }
  return shape;
}

BlockCode* Compile(const Block* b) {
  auto code = std::make_unique<BlockCode>();
  size_t sites = 0, params = 0;
  for (const Value& s : b->stmts)
    if (s.kind() == Kind::Command || s.kind() == Kind::Evaluation)
      Count(s.as<Command>(), sites, params);
  code->where = b->where.get();
  code->stmts.reserve(b->stmts.size());
  code->sites.reserve(sites);
  code->params.reserve(params);
  for (const Value& s : b->stmts) {
    switch (s.kind()) {
      case Kind::Command:
      case Kind::Evaluation:
        code->stmts.push_back({CodeStmt::kSite, CompileCommand(*code, s.as<Command>()), &s});
        break;
      case Kind::Block: code->stmts.push_back({CodeStmt::kBlock, 0, &s}); break;
      case Kind::Comment:
      case Kind::Nil: code->stmts.push_back({CodeStmt::kNone, 0, &s}); break;
      default: code->stmts.push_back({CodeStmt::kEval, 0, &s}); break;
    }
  }
  for (CodeSite& site : code->sites) site.params = code->params.data() + site.first;
  code->sole = Sole(*code);
  return code.release();
}

void FreeBlockCode(BlockCode* code) noexcept { delete code; }

}  // namespace quelm
