// The evaluator's entry points for the differential fuzz target (see
// evaluators.h): each goes to the compiled evaluator (called "fast" here) or
// to the reference one.
#include "evaluators.h"

#include <new>

#include "environment.h"
#include "reference.h"

namespace quelm {

// run.cpp's entry points, as its renamed compilation defines them.
Result FastEval(Env& env, const Value& v, ArgSpan args);
Result FastEvalBlock(Env& env, const Block* b, ArgSpan args);
Result FastRunWhile(Env& env, const Block* condition, const Block* body, ArgSpan args);
Result FastEvalStatements(Env& env, StatementSource& source, ArgSpan args);
// BlockPasses of run.cpp: the same class as BlockPasses, renamed.
class FastBlockPasses {
 public:
  FastBlockPasses(Env& env, const Block* b, ArgSpan args, bool rebind);
  bool Run(Result& r);

 private:
  Env& env_;
  const Block* block_;
  ArgSpan args_;
  const Command* sole_;
  bool rebind_;
  ArgsState bound_ = kArgsUnbound;
};
static_assert(sizeof(FastBlockPasses) == sizeof(BlockPasses));
static_assert(alignof(FastBlockPasses) == alignof(BlockPasses));

namespace {
bool useReference = false;
}  // namespace

void evaluators::UseReference(bool on) { useReference = on; }

Result Eval(Env& env, const Value& v, ArgSpan args) {
  return useReference ? reference::Eval(env, v, args) : FastEval(env, v, args);
}

Result EvalBlock(Env& env, const Block* b, ArgSpan args) {
  return useReference ? reference::EvalBlock(env, b, args) : FastEvalBlock(env, b, args);
}

// With the compiled evaluator, the passes are its own: made in this object's
// storage, which has the same layout.
BlockPasses::BlockPasses(Env& env, const Block* b, ArgSpan args, bool rebind)
    : env_(env), block_(b), args_(args), sole_(nullptr), rebind_(rebind) {
  if (!useReference) new (this) FastBlockPasses(env, b, args, rebind);
}

bool BlockPasses::Run(Result& r) {
  if (!useReference) return reinterpret_cast<FastBlockPasses*>(this)->Run(r);
  // The reference binds the arguments again on every pass: it needs
  // neither the fast evaluator's note of them nor its statement.
  (void)sole_;
  (void)rebind_;
  (void)bound_;
  r = reference::Pass(env_, block_, args_);
  return r.ok();
}

Result RunWhile(Env& env, const Block* condition, const Block* body, ArgSpan args) {
  return useReference ? reference::RunWhile(env, condition, body, args)
                      : FastRunWhile(env, condition, body, args);
}

Result EvalStatements(Env& env, StatementSource& source, ArgSpan args) {
  return useReference ? reference::EvalStatements(env, source, args)
                      : FastEvalStatements(env, source, args);
}

}  // namespace quelm
