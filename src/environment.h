// The environment: the frame stack, variables, failures and rescuers, output.
//
// Frames live in a pool reused in stack order, so a push is an index bump: a
// frame's storage is only touched when something is bound in it, and popping
// resets only frames that were written. Names are symbols. Ordinary names
// bound in the global frame live in the symbol itself; a symbol also counts
// the frames above the global one that bind it, so looking up a name that only
// the global frame binds (every builtin command, nearly always) is one load.
// The names that evaluation binds over and over ("1", "2", ..., "argc",
// "argv", "RESULT") sit in fixed slots of each frame instead of its table, and
// "argv" is built only when something reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "effect.h"
#include "source.h"
#include "value.h"

namespace quelm {

// The address below which the calling thread's native stack is close to its
// end: recursion stops there and fails in order, leaving the rest for
// unwinding and reporting. Measured once per thread.
uintptr_t StackLimitOfThisThread();
// Gives the calling thread, now, the stack it may use later, up to `most`
// bytes below the caller, as far as the address space left allows, and keeps
// recursion within that. A thread's stack is mapped whole when it is made,
// but the main thread's grows on demand, and growing fails once the address
// space is used up (ulimit -v): the guard would then still see room where
// there is none. Only address space is taken, no memory.
void ClaimThisThreadStack(size_t most);

// An output stream.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes the bytes; returns the count written and, on failure, an Error.
  virtual int64_t Write(std::string_view bytes, Value* failure) = 0;
};

// An input stream (kept for hosts; the interpreter never reads from it).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual int64_t Read(char* buf, size_t n, Value* failure) = 0;
};

// A name bound in a frame above the global one. The bindings of one name
// form a chain from the innermost frame down, which its symbol heads, so a
// lookup never searches the frames.
struct LocalBinding {
  Symbol* sym;
  Value val;
  LocalBinding* below;  // the binding of the same name in the next frame down
  size_t depth;         // the frame's position, the global frame being 1
};

// One scope.
class Frame {
 public:
  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame();

  Value rescuer;  // a Rescue value, or none

 private:
  friend class Env;
  Value* Special(int32_t code);
  // Binds the arguments as a view of the caller's array when that keeps the
  // frame's bindings exact; false when they must be copied instead.
  bool BindView(ArgSpan args) {
    const size_t n = args.size();
    // Called by Env::BindArgs only when the same view is not bound already.
    // Positions bound earlier beyond the new ones stay bound, so they need
    // storage of the frame's own.
    if (view_ ? viewN_ > n : !pos_.empty()) return false;
    view_ = args.data();
    viewN_ = static_cast<uint32_t>(n);
    argc_ = Value::Integer(static_cast<int64_t>(n));
    if (!argv_.isUnbound()) argv_ = Value::MakeUnbound();
    argvLazy_ = true;
    lazyArgc_ = viewN_;
    argsKept_ = true;
    dirty_ = true;
    return true;
  }
  // Copies viewed arguments into the frame before one of them is written.
  void OwnPositional();
  void BindArgs(ArgSpan args);
  void MaterializeArgv();
  // What Env::Clear resets beside the bindings of ordinary names.
  void Reset() {
    view_ = nullptr;
    viewN_ = 0;
    argc_.Unbind();
    result_.Unbind();
    zero_.Unbind();
    flow_ = NormalFlow;
    argvLazy_ = false;
    argsKept_ = false;
    dirty_ = false;
    if (rare_) [[unlikely]]
      ResetRare();
  }
  void ResetRare();

  // Ordinary names (unused in the global frame): the first nVars_ of capVars_
  // slots, in the order they were bound.
  LocalBinding* vars_ = nullptr;
  uint32_t nVars_ = 0;
  uint32_t capVars_ = 0;
  size_t depth_ = 0;        // this frame's position in the pool
  Frame* below_ = nullptr;  // the frame under this one in the pool, none for the global one
  // The frame over this one in the pool when a push of it cannot reach the
  // frame limit; none otherwise, or when there is none yet.
  Frame* above_ = nullptr;
  std::vector<Value> pos_;  // "1", "2", ...; Unbound where not bound
  // While a block runs in a frame above the global one, its arguments are
  // not copied: "1".."n" read the caller's argument array, which outlives the
  // binding (the caller runs the block, and the frame is popped or bound
  // again before the array goes). pos_ is then empty.
  const Value* view_ = nullptr;
  uint32_t viewN_ = 0;
  Value argc_ = Value::MakeUnbound();
  Value argv_ = Value::MakeUnbound();
  Value result_ = Value::MakeUnbound();
  Value zero_ = Value::MakeUnbound();  // "0": the running procedure's name
  uint32_t lazyArgc_ = 0;              // when argvLazy_: argv is positions [0, lazyArgc_)
  // The flow of the effect most recently recorded here (its value is not
  // kept: nothing reads it).
  Flow flow_ = NormalFlow;
  bool argvLazy_ = false;
  // The arguments are bound as a view (view_, viewN_) with argc and a lazy
  // argv to match, and nothing has written those names since: binding the
  // same view again has nothing to do. Every write of "1".."n", argc or
  // argv clears it.
  bool argsKept_ = false;
  bool dirty_ = false;
  // Something seldom set is: the positions in pos_, argv_ made or a
  // rescuer. Popping the frame then resets those too.
  bool rare_ = false;
};

// The stack onto which the evaluator puts the arguments of the commands it
// runs: a command's arguments lie side by side and are handed to the called
// value as a borrowed span, which stays where it is while the call runs (it
// may be a frame's view of "1".."n"). The values live in chunks that never
// move; a run that does not fit in the chunk in use starts the next one.
class ArgStack {
 public:
  ArgStack() = default;
  ArgStack(const ArgStack&) = delete;
  ArgStack& operator=(const ArgStack&) = delete;
  ~ArgStack() { Clear(); }
  // Where the stack stood before a Reserve, to go back to.
  struct Mark {
    Value* top;
    size_t chunk;
  };
  // Room for `n` values side by side from top(), where the next Push goes.
  [[gnu::always_inline]] Mark Reserve(size_t n) {
    const Mark m{top_, chunk_};
    if (static_cast<size_t>(end_ - top_) < n) [[unlikely]]
      Spill(n);
    return m;
  }
  void Push(const Value& v) { new (top_++) Value(v); }
  void Push(Value&& v) { new (top_++) Value(std::move(v)); }
  Value* top() const { return top_; }
  // The `n` values made in place from top() on (room for them reserved)
  // pushed at once.
  void Pushed(size_t n) { top_ += n; }
  // Drops every value pushed since the Reserve that gave `m`.
  [[gnu::always_inline]] void PopTo(Mark m) {
    while (chunk_ != m.chunk) [[unlikely]] {
        while (top_ != chunkBegin_) (--top_)->~Value();
        Unspill();
      }
    Value* t = top_;
    while (t != m.top) (--t)->~Value();
    top_ = t;
  }
  // Drops everything (after a run abandoned half way).
  void Clear() noexcept;

 private:
  struct Chunk {
    std::unique_ptr<Value[], void (*)(Value*)> mem{nullptr, nullptr};
    size_t size = 0;
    Value* below = nullptr;  // the top of the chunk before, when this one began
  };
  void Spill(size_t n);
  void Unspill();
  std::vector<Chunk> chunks_;
  size_t chunk_ = 0;
  Value* chunkBegin_ = nullptr;
  Value* top_ = nullptr;
  Value* end_ = nullptr;
};

// Frame limits: the most frames allowed while no rescuer runs (a push that
// reaches it overflows), and the higher limit that applies while one runs.
constexpr size_t FRAMES_MAX = 80;
constexpr size_t RESCUE_FRAMES_MAX = 10000;

// One interpreter.
class Env {
 public:
  Env();
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  SymbolTable syms;
  // The containers through which this interpreter's values may hold
  // themselves. The first environment made on a thread tracks them there
  // (see TrackCyclesIn) until it ends; a host running several switches.
  CycleRegistry cycles;
  Writer* Out = nullptr;
  Reader* In = nullptr;
  // Where `p` writes its debugging output; none means standard error.
  Writer* Err = nullptr;
  bool Rescuing = false;
  // The compiled evaluator's argument stack.
  ArgStack args;

  // ---- frames ----
  // Adds a frame on top (always); false when the new frame is past the
  // limits, and OverflowError then gives the failure.
  bool PushFrame() {
    // A frame of the pool that is there and stays under the limit: no
    // check to make.
    Frame* above = top_ ? top_->above_ : nullptr;
    if (!above) [[unlikely]]
      return PushChecked();
    top_ = above;
    ++depth_;
    return true;
  }
  // Adds `n` frames on top at once, for a caller that knows they fit under
  // the limit (Depth() + n < FRAMES_MAX).
  void PushFrames(size_t n) {
    while (depth_ + n > frames_.size()) [[unlikely]] Grow();
    depth_ += n;
    top_ = frames_[depth_ - 1].get();
  }
  // Removes the `n` top frames, above the global one.
  void PopFrames(size_t n) {
    depth_ -= n;
    for (size_t i = 0; i < n; ++i) {
      Frame& f = *top_;
      top_ = f.below_;
      if (f.dirty_) Clear(f);
    }
  }
  // The same, returning the overflow Error or none.
  Value Push() { return PushFrame() ? Value() : OverflowError(); }
  Value OverflowError() const;
  // Removes the top frame (there must be one).
  void Pop() {
    Frame& f = *top_;
    --depth_;
    top_ = f.below_;
    if (f.dirty_) Clear(f);
  }
  size_t Depth() const { return depth_; }
  // Whether `n` more frames pushed now would all be within the limit, so
  // that pushing them could not fail: an add and a compare.
  bool Fits(size_t n) const { return depth_ + n < FRAMES_MAX; }
  Frame* Top() { return top_; }
  // Whether nothing was bound or recorded in the top frame since it was
  // pushed: popping it then leaves no trace.
  bool TopUntouched() const { return !top_->dirty_ && !top_->rare_; }
  // The frame `level` frames down from the top one (the global one when
  // `level` is negative), or null when there is none.
  Frame* FrameAt(int64_t level) {
    if (level == 0) return top_;
    if (level == 1 && top_) return top_->below_;
    return FarFrame(level);
  }

  // ---- variables ----
  // The innermost binding of a name, or null when no frame binds it.
  const Value* Find(Symbol* s) {
    if (Value* v = s->found) [[likely]]
      return v;
    return s->special ? FindSpecial(s->special) : nullptr;
  }
  Value Lookup(Symbol* s) {
    const Value* v = Find(s);
    return v ? *v : Value();
  }
  // Lookups by a name that may not be interned: they only read, so they
  // intern nothing.
  Value Lookup(std::string_view name) {
    Symbol* s = syms.Find(name);
    return s ? Lookup(s) : Value();
  }
  const Value* FindName(const Value& name) {
    Symbol* s = syms.FindName(name);
    return s ? Find(s) : nullptr;
  }
  Value LookupName(const Value& name) {
    const Value* v = FindName(name);
    return v ? *v : Value();
  }
  // The innermost frame binding a name (null if none) and its value.
  Frame* LookupFrame(Symbol* s, Value* val);
  Result Define(Symbol* s, Value val, int64_t level);
  // The same, telling only whether the frame was there.
  bool Bind(Symbol* s, const Value& val, int64_t level) {
    // The usual case: an ordinary name in the top frame, above the global one.
    if (level == 0 && !s->special && depth_ > 1) [[likely]] {
      BindHere(*top_, s, val);
      return true;
    }
    return BindAt(s, val, level);
  }
  Result Define(std::string_view name, Value val, int64_t level) {
    return Define(syms.Intern(name), std::move(val), level);
  }
  // Define at level 0, when a frame is known to be there.
  void DefineTop(Symbol* s, const Value& val) { BindTop(*top_, s, val); }
  // Binds a procedure's parameters to the arguments in the top frame, just
  // pushed, and then "0" to the procedure's name.
  void BindCall(const std::vector<Symbol*>& params, ArgSpan args, const Value& name) {
    Frame& f = *top_;
    for (size_t i = 0; i < params.size(); ++i) BindTop(f, params[i], args[i]);
    f.zero_ = name;
    f.dirty_ = true;
  }
  // Binds the arguments of a block in the top frame, just pushed, in which
  // only ordinary names are bound so far: what BindArgs would do there, in
  // fewer steps. False, with nothing bound, when BindArgs must do it.
  bool BindFreshArgs(ArgSpan args) {
    const size_t n = args.size();
    if (n > Symbol::kMaxPositional) return false;
    Frame& f = *top_;
    f.view_ = args.data();
    f.viewN_ = static_cast<uint32_t>(n);
    new (&f.argc_) Value(Value::Integer(static_cast<int64_t>(n)));  // unbound until now
    f.argvLazy_ = true;
    f.lazyArgc_ = f.viewN_;
    f.argsKept_ = true;
    f.dirty_ = true;
    return true;
  }
  // BindCall and then BindFreshArgs, in a frame just pushed above the
  // global one, for a procedure whose parameters are ordinary names, no two
  // alike, given at least as many arguments as it has parameters and at most
  // Symbol::kMaxPositional.
  [[gnu::always_inline]] void BindFreshCall(const std::vector<Symbol*>& params, ArgSpan args,
                                            const Value& name) {
    Frame& f = *top_;
    // The frame binds nothing yet, and is the innermost: each binding heads
    // its name's chain.
    const size_t n = params.size();
    if (n > f.capVars_) [[unlikely]]
      GrowVars(f, n);
    LocalBinding* b = f.vars_;
    const size_t depth = f.depth_;
    for (size_t i = 0; i < n; ++i, ++b) {
      Symbol* s = params[i];
      new (b) LocalBinding{s, args[i], s->local, depth};
      s->local = b;
      s->found = &b->val;
    }
    f.nVars_ = static_cast<uint32_t>(n);
    // The slot of a frame just pushed holds nothing to release.
    new (&f.zero_) Value(name);
    (void)BindFreshArgs(args);
  }
  // The binding that set (`let` false) or let (`let` true) of the ordinary
  // name `s` would write now, its command's frame left out, when that is
  // also the binding a lookup of `s` reads; null otherwise.
  Value* Rebound(Symbol* s, bool let) {
    Value* v = s->found;
    if (!let || !v || depth_ == 1) return v;
    const LocalBinding* b = s->local;
    return b && b->depth == top_->depth_ ? v : nullptr;
  }
  // Fails with "no such variable" when no frame binds the name (or when
  // `s` is null, a name never interned).
  Result Set(Symbol* s, Value val);
  // The binding of a name in the global frame, or null.
  const Value* FindGlobal(Symbol* s);
  // Binds the arguments of a block in the top frame.
  void BindArgs(ArgSpan args) {
    Frame* top = top_;
    // Bound there already as a view, and nothing wrote "1".."n", argc or
    // argv since: the view shows the array as it is now (never so in the
    // global frame, whose arguments are always copied).
    if (top && top->argsKept_ && top->view_ == args.data() && top->viewN_ == args.size()) [[likely]]
      return;
    if (!depth_) [[unlikely]]
      return;
    Frame& f = *top;
    if (depth_ == 1 || args.size() > Symbol::kMaxPositional || !f.BindView(args))
      BindArgsSlow(f, args);
  }
  void SetResult(const Value& v) {
    Frame* f = top_;
    if (!f) [[unlikely]]
      return;
    f->result_ = v;
    f->dirty_ = true;
  }
  void SetResult(Value&& v) {
    Frame* f = top_;
    if (!f) [[unlikely]]
      return;
    f->result_ = std::move(v);
    f->dirty_ = true;
  }

  // ---- effects ----
  // Records the effect in the frame below the top one (that of the command
  // that made it), or in the one `level` frames down.
  void SetEffect(const Effect& e) { SetEffectAt(e, 1); }
  void SetEffectAt(const Effect& e, int64_t level) {
    if (Frame* f = FrameAt(level)) {
      f->flow_ = e.flow;
      f->dirty_ = true;  // so that popping the frame resets it
    }
  }
  Effect Fail(Value err);
  Effect Break(Value v);
  Effect Return(Value v);
  // An Error whose message is `msg` expanded with `args`.
  Value ErrorFromString(std::string_view msg, ArgSpan args = {});
  Result FailString(std::string_view msg, ArgSpan args = {});
  Result FailString(std::string_view msg, std::initializer_list<Value> args) {
    return FailString(msg, ArgSpan(args.begin(), args.size()));
  }
  Result Prevent(Value block);
  Value Rescuer();
  Result Rescue(Value res, Effect eff);
  Flow CurrentFlow();

  // ---- output ----
  std::string Interpolate(std::string_view s, ArgSpan args = {});
  int64_t Printi(std::string_view msg, ArgSpan args, Value* failure);
  int64_t Printi(std::string_view msg, std::initializer_list<Value> args = {},
                 Value* failure = nullptr) {
    return Printi(msg, ArgSpan(args.begin(), args.size()), failure);
  }
  int64_t Write(std::string_view msg, Value* failure);

  // ---- overloads, completion, registry ----
  Result DefineOverload(std::string_view name, const Value& target, ArgSpan types);
  // Names defined in the frames that begin with `prefix`, sorted.
  Value Complete(std::string_view prefix);
  // Binds a builtin in the global frame, with its help text and its other
  // entries and marks.
  void Register(std::string_view name, NativeFn f, std::string_view help,
                const ProcEntries& entries = {});

  // Called where no statement runs, so that no C++ code holds a bare symbol
  // or a bare pointer into a value (between the top-level statements of a
  // script, between prompt entries, before a host's run): frees the cycles
  // of values that nothing else holds, and then the names that nothing binds
  // or holds any more, each when enough was made since the last time for it
  // to pay.
  void BetweenStatements() {
    if (depth_ != 1) [[unlikely]]
      return;
    if (cycles.CollectDue()) [[unlikely]]
      (void)cycles.Collect();
    if (syms.SweepDue()) [[unlikely]]
      (void)syms.Sweep();
  }

  // ---- limits and interruption ----
  // Why a run was stopped. Every stop goes through StopRun, which every
  // check below sees at once; a new kind of limit adds its reason here and
  // its message to StopMessage.
  enum class StopReason : uint8_t { kNone, kInterrupt, kSteps };
  // Asks the running evaluation to stop with the failure "interrupted" at its
  // next command, or sooner inside a long builtin. One store to a lock-free
  // atomic: safe from a signal handler and from any thread.
  void Interrupt() { stopRequested_.store(true, std::memory_order_relaxed); }
  // Ends the effect of an interrupt once the host has reported it.
  void ClearInterrupt();
  // Bounds the number of commands a run may evaluate (0: no bound).
  void SetStepBudget(uint64_t steps);
  bool Interrupted() const { return interrupted_; }
  // Stops the run from the interpreter's own thread: every later check fails.
  void StopRun(StopReason why);
  // Called once per command; false when the run must stop. The fast path is
  // one decrement and two tests: the step counter, and the flag that every
  // stop raises.
  bool Tick() {
    if (--ticks_ > 0 && !stopRequested_.load(std::memory_order_relaxed)) [[likely]]
      return true;
    return SlowTick();
  }
  // Tick for a step that must not take the slow path: false (and nothing
  // counted) when Tick would have to look further.
  bool TickCheap() {
    if (ticks_ <= 1 || stopRequested_.load(std::memory_order_relaxed)) return false;
    --ticks_;
    return true;
  }
  // Gives back the step TickCheap counted, for one not taken after all.
  void Untick() { ++ticks_; }
  // The steps left before Tick looks further: 0 once a stop is asked for,
  // so that a caller that counts several steps at once then takes the way
  // that ticks.
  int64_t TickCount() const { return stopRequested_.load(std::memory_order_relaxed) ? 0 : ticks_; }
  // Counts `n` steps that TickCount, read before them, showed to fit.
  void SpendTicks(int64_t n) { ticks_ -= n; }
  // For work inside one command that may take long (sorting, printing,
  // walking a large value), asked now and then: false when the run must
  // stop, which it then records as Tick would. Counts no step.
  bool KeepGoing() {
    if (!stopRequested_.load(std::memory_order_relaxed)) [[likely]]
      return true;
    return NoteStop();
  }
  // The failure of a run stopped by Tick or KeepGoing, for a builtin to
  // return (a stopped run is not rescued).
  Result Stopped() const;
  // The name a value stands for (its printed form), or null when the run
  // was stopped while it was being printed.
  Symbol* NameOf(const Value& v);
  // The same for a lookup that only reads: null, interning nothing, when the
  // name was never interned; `stopped` set when the run was stopped.
  Symbol* FindNameOf(const Value& v, bool& stopped);
  // Names the parameters of a procedure that `to` left unnamed (see
  // Defined::named); false when the run was stopped meanwhile.
  bool NameParameters(const Defined* d);
  // The failure message of a run stopped by Tick.
  std::string_view StopMessage() const;
  // True when the native stack is close to its end.
  bool StackLow() const {
    char probe;
    return reinterpret_cast<uintptr_t>(&probe) < stackLimit_;
  }
  // Takes the native stack of the calling thread as the one StackLow
  // measures, for an environment made on one thread and evaluating on
  // another.
  void UseThisThreadStack();
  // After a run abandoned by std::bad_alloc: pops every frame above the
  // global one and ends a rescuer's exemption, so the environment is as it is
  // between scripts; returns the failure to report, "out of memory". Needs
  // no memory, so it cannot fail.
  Value RecoverFromOutOfMemory() noexcept;
  // Sets memory aside again (when it can) for reporting the next time memory
  // runs out: RecoverFromOutOfMemory gives it back, so that the failure can
  // still be reported while the data that used the memory up stays alive.
  void RefillReserve();

 private:
  void Grow();
  bool PushChecked();
  void BindArgsSlow(Frame& f, ArgSpan args);
  bool WithinLimits() const;
  void Clear(Frame& f);
  const Value* FindSpecial(int32_t code);
  // Binds a name in `f`, the top frame.
  [[gnu::always_inline]] void BindTop(Frame& f, Symbol* s, const Value& val) {
    if (s->special || depth_ == 1) {
      (void)Define(s, val, 0);
      return;
    }
    BindHere(f, s, val);
  }
  // Binds an ordinary name in `f`, the top frame, above the global one.
  void BindHere(Frame& f, Symbol* s, const Value& val) {
    f.dirty_ = true;
    LocalBinding* b = s->local;
    // The top frame is the innermost: a binding of the name there heads
    // its chain.
    if (b && b->depth == f.depth_) {
      b->val = val;
      return;
    }
    AddTop(f, s, val);
  }
  // Binds a name in `f` when no frame from `f` up binds it (`f` is the top
  // frame, or one above whatever binds the name): the binding heads the
  // name's chain.
  void AddTop(Frame& f, Symbol* s, const Value& val) {
    if (f.nVars_ == f.capVars_) [[unlikely]] {
      AddLocal(f, s, val);  // which copies `val` before the storage moves
      return;
    }
    LocalBinding* b = new (f.vars_ + f.nVars_) LocalBinding{s, val, s->local, f.depth_};
    ++f.nVars_;
    s->local = b;
    s->found = &b->val;
  }
  // Binds a name in a frame that does not bind it yet.
  void AddLocal(Frame& f, Symbol* s, Value val);
  void StoreIn(Frame& f, Symbol* s, const Value& val);
  // Gives `f` room for at least `need` bindings.
  void GrowVars(Frame& f, size_t need);
  bool BindAt(Symbol* s, const Value& val, int64_t level);
  // BindAt's work, in line where this file binds (Define).
  bool BindIn(Symbol* s, const Value& val, int64_t level);
  Frame* FarFrame(int64_t level);
  bool SlowTick();
  bool NoteStop();
  // Interpolate into `res`; false when the run was stopped before the end.
  bool Expand(std::string& res, std::string_view s, ArgSpan args);

  std::vector<std::unique_ptr<Frame>> frames_;
  size_t depth_ = 0;
  Frame* top_ = nullptr;  // frames_[depth_ - 1], or none
  // Raised by every stop, an interrupt from anywhere or StopRun; the
  // interpreter's thread only reads it until the stop is cleared.
  std::atomic<bool> stopRequested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  bool interrupted_ = false;  // a stop was seen: the run is ending
  StopReason reason_ = StopReason::kNone;
  int64_t ticks_ = kTickChunk;
  uint64_t budget_ = 0;  // steps left when bounded
  bool bounded_ = false;
  uintptr_t stackLimit_ = 0;
  std::unique_ptr<char[]> reserve_;
  Value outOfMemory_;  // the failure RecoverFromOutOfMemory reports
  static constexpr int64_t kTickChunk = 1 << 14;
  static constexpr size_t kReserveSize = 256 << 10;

 public:
  // The way the failure now travelling came (see source.h); read by whoever
  // reports a failure that reached the top.
  FailureTrace trace;
};

// The target an overload chooses by the type names of the arguments, or
// none, the call's failure then in `failure`. A target that is an overload is
// looked up under the same signature, in a loop; a chain that comes back to
// an overload it passed fails as a recursion without end does.
Value ChooseOverload(Env& env, const Overload* o, ArgSpan args, Result& failure);

// Evaluates a value with arguments (see eval.cpp for each kind's rules).
Result Eval(Env& env, const Value& v, ArgSpan args);
// Eval of a Block.
Result EvalBlock(Env& env, const Block* b, ArgSpan args);
// Whether the arguments of a loop's block are bound in the loop's frame: not
// yet; yes; or yes for the rest of the block now running, but to be bound
// again for the next one, since a `let` in it may have bound "1" or "argc".
enum ArgsState : uint8_t { kArgsUnbound, kArgsBound, kArgsStale };
// The passes of a loop over one block (leach, meach) in the top frame, each
// evaluating the block with `args` once the loop has bound its names.
class BlockPasses {
 public:
  // `rebind`: the loop's names include one the block's arguments bind too
  // ("1", "argc", ...), so the arguments must be bound again on each pass.
  BlockPasses(Env& env, const Block* b, ArgSpan args, bool rebind);
  // One pass: false when it ended with an effect, the pass's result then in
  // `r`, which the loop returns.
  bool Run(Result& r);

 private:
  Env& env_;
  const Block* block_;
  ArgSpan args_;
  const Command* sole_;  // the block's one statement, tried in place
  bool rebind_;
  ArgsState bound_ = kArgsUnbound;
};
// The loop of `while`, in the top frame: evaluates the condition block and,
// while its value is true, the body block, each given `args`.
Result RunWhile(Env& env, const Block* condition, const Block* body, ArgSpan args);
// Statements handed over one at a time, each made when it is asked for.
class StatementSource {
 public:
  // The next statement, or none after the last.
  virtual Value Next() = 0;
  // Where the statements given so far stand, one position each; null when
  // unknown.
  virtual const SourceMap* Where() const { return nullptr; }

 protected:
  ~StatementSource() = default;
};
// Eval of a Block whose statements are those of `source`: each is asked for
// only when the one before it has run, and dropped once it has run.
Result EvalStatements(Env& env, StatementSource& source, ArgSpan args);
// The code under which the evaluator runs a builtin in place, or 0.
uint8_t InlineOpOf(NativeFn fn);

}  // namespace quelm
