// The evaluator's entry points, given by the reference evaluator: the build
// option QUELM_REFERENCE_EVAL compiles this file in place of eval.cpp, so the
// program, the builtins and the embedding API all run the reference.
#include "reference.h"

namespace quelm {

// The reference keeps nothing in the parse tree: these are never made.
struct CommandCache {};
struct BodyPlan {};
void FreeCommandCache(CommandCache* cache) { delete cache; }
void FreeBodyPlan(BodyPlan* plan) { delete plan; }

Result Eval(Env& env, const Value& v, ArgSpan args) { return reference::Eval(env, v, args); }

Result EvalBlock(Env& env, const Block* b, ArgSpan args) {
  return reference::EvalBlock(env, b, args);
}

BlockPasses::BlockPasses(Env& env, const Block* b, ArgSpan args, bool rebind)
    : env_(env), block_(b), args_(args), sole_(nullptr), rebind_(rebind) {}

bool BlockPasses::Run(Result& r) {
  // The reference binds the arguments again on every pass: it needs neither
  // the fast evaluator's note of them nor its statement.
  (void)sole_;
  (void)rebind_;
  (void)bound_;
  r = reference::Pass(env_, block_, args_);
  return r.ok();
}

Result RunWhile(Env& env, const Block* condition, const Block* body, ArgSpan args) {
  return reference::RunWhile(env, condition, body, args);
}

Result EvalStatements(Env& env, StatementSource& source, ArgSpan args) {
  return reference::EvalStatements(env, source, args);
}

// No builtin runs in place.
uint8_t InlineOpOf(NativeFn) { return 0; }

}  // namespace quelm
