// The environment: frames, variables, failures, rescue, interpolation, output.
#include "environment.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "parse.h"
#include "support.h"

namespace quelm {

namespace {
constexpr std::string_view kOverflow =
    "PROGRAM HAS DISAPPEARED INTO THE BLACK LAGOON - too much recursion or function calls";

// The bounds of the calling thread's stack, as the thread library knows them;
// false when it does not know them (the main thread's are read from /proc,
// which may be missing).
bool StackOfThisThread(uintptr_t& low, uintptr_t& high) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr || size == 0) return false;
  low = reinterpret_cast<uintptr_t>(addr);
  high = low + size;
  return true;
}

// The stack a thread was measured on, and the guard's place in it.
struct MeasuredStack {
  uintptr_t low = 0, high = 0, limit = 0;
  bool Holds(uintptr_t at) const { return at > low && at < high; }
};
// A thread's stack never moves, so it is measured once per thread (again only
// for code that runs on some other stack).
constinit thread_local MeasuredStack measuredStack;
}  // namespace

uintptr_t StackLimitOfThisThread() {
  char probe;
  const auto at = reinterpret_cast<uintptr_t>(&probe);
  MeasuredStack& m = measuredStack;
  if (m.Holds(at)) return m.limit;
  uintptr_t low = 0, high = 0;
  if (!StackOfThisThread(low, high) || at <= low || at >= high) {
    // Bounds unknown: the stack is taken to end its limit (8 MB when there is
    // none) below this point, which is no higher than its true top.
    struct rlimit rl;
    size_t size = size_t{8} << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < size)
      size = static_cast<size_t>(rl.rlim_cur);
    high = at + 1;
    low = at > size ? at - size : 0;
  }
  // Head-room kept free below the guard for unwinding and reporting: a
  // quarter of the stack, at most 1 MB.
  const size_t margin = std::min<size_t>((high - low) / 4, size_t{1} << 20);
  m = {low, high, low + margin};
  return m.limit;
}

namespace {
// Extends the stack from the caller's frame down to `bottom`. A touch below
// the stack's end extends it over the untouched pages between, which stay
// unmade, so one touch per frame of 64 KB is enough; each is above the stack
// pointer, as the system wants it.
[[gnu::noinline]] void TouchStackDown(uintptr_t bottom) {
  volatile char chunk[64 << 10];
  chunk[0] = 0;
  if (reinterpret_cast<uintptr_t>(&chunk[0]) > bottom + 2 * sizeof chunk) TouchStackDown(bottom);
}
}  // namespace

void ClaimThisThreadStack(size_t most) {
  char probe;
  const auto at = reinterpret_cast<uintptr_t>(&probe);
  (void)StackLimitOfThisThread();
  MeasuredStack& m = measuredStack;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (!m.Holds(at) || page == 0 || at - m.low <= 4 * page) return;
  // No more than the address space left can take: what a mapping of that
  // size (never touched) is given.
  size_t size = std::min<size_t>(most, at - m.low - page);
  for (;; size /= 2) {
    if (size < 16 * page) return;
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) continue;
    munmap(p, size);
    break;
  }
  const uintptr_t bottom = at - size;
  TouchStackDown(bottom);
  // The pages go back at once; the stack keeps its new extent.
  const uintptr_t from = (bottom + page - 1) & ~(page - 1);
  const uintptr_t to = (at & ~(page - 1)) - 4 * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  // Recursion stops within what was claimed, with the usual head-room.
  const uintptr_t limit = bottom + std::min<size_t>(size / 4, size_t{1} << 20);
  if (limit > m.limit) m.limit = limit;
}

// ---- Frame -------------------------------------------------------------------

Value* Frame::Special(int32_t code) {
  if (code > 0) {
    size_t i = static_cast<size_t>(code - 1);
    // A viewed argument is read through this pointer only: writers call
    // OwnPositional first.
    if (view_) return i < viewN_ ? const_cast<Value*>(&view_[i]) : nullptr;
    if (i < pos_.size() && !pos_[i].isUnbound()) return &pos_[i];
    return nullptr;
  }
  Value* v;
  switch (code) {
    case Symbol::kArgc: v = &argc_; break;
    case Symbol::kZero: v = &zero_; break;
    case Symbol::kArgv:
      if (argvLazy_) MaterializeArgv();
      v = &argv_;
      break;
    default: v = &result_; break;
  }
  return v->isUnbound() ? nullptr : v;
}

void Frame::OwnPositional() {
  argsKept_ = false;
  if (!view_) return;
  rare_ = true;
  pos_.assign(view_, view_ + viewN_);
  view_ = nullptr;
  viewN_ = 0;
}

void Frame::BindArgs(ArgSpan args) {
  size_t n = std::min<size_t>(args.size(), Symbol::kMaxPositional);
  dirty_ = true;
  rare_ = true;
  OwnPositional();  // which clears argsKept_
  if (pos_.empty()) {
    pos_.assign(args.begin(), args.begin() + static_cast<ptrdiff_t>(n));
  } else {
    if (pos_.size() < n) pos_.resize(n, Value::MakeUnbound());
    for (size_t i = 0; i < n; ++i) pos_[i] = args[i];
  }
  argc_ = Value::Integer(static_cast<int64_t>(args.size()));
  if (args.size() > n) [[unlikely]] {
    // Arguments past the fixed slots are not kept in pos_, so argv cannot be
    // made from it later: it is made now, with all of them.
    argv_ = MakeList(std::vector<Value>(args.begin(), args.end()));
    argvLazy_ = false;
    return;
  }
  if (!argv_.isUnbound()) argv_ = Value::MakeUnbound();
  argvLazy_ = true;
  lazyArgc_ = static_cast<uint32_t>(n);
}

void Frame::MaterializeArgv() {
  argvLazy_ = false;
  argsKept_ = false;
  rare_ = true;
  argv_ = view_ ? MakeList(std::vector<Value>(view_, view_ + lazyArgc_))
                : MakeList(std::vector<Value>(pos_.begin(), pos_.begin() + lazyArgc_));
}

Frame::~Frame() {
  for (uint32_t i = 0; i < nVars_; ++i) vars_[i].~LocalBinding();
  CreditMemory(capVars_ * sizeof(LocalBinding));
  ::operator delete(vars_);
}

void Frame::ResetRare() {
  pos_.clear();
  argv_.Unbind();
  if (!rescuer.isNil()) rescuer = Value();
  rare_ = false;
}

// ---- Frames ------------------------------------------------------------------

Env::Env() : outOfMemory_(quelm::ErrorFromString("out of memory")) {
  stackLimit_ = StackLimitOfThisThread();
  RefillReserve();
  if (!CyclesTracked()) TrackCyclesIn(&cycles);
}

void Env::RefillReserve() {
  if (reserve_) return;
  // Never touched, so it costs address space, not resident memory.
  reserve_.reset(new (std::nothrow) char[kReserveSize]);
}

void Env::UseThisThreadStack() { stackLimit_ = StackLimitOfThisThread(); }

Value Env::RecoverFromOutOfMemory() noexcept {
  reserve_.reset();
  while (depth_ > 1) Pop();
  args.Clear();
  Rescuing = false;
  ClearInterrupt();
  // Made in advance: there may be no memory even for this.
  return outOfMemory_;
}

// Everything the interpreter made goes with it, but for what a host still
// holds: first what the frames and the global bindings held alone, then the
// cycles among what is left. The symbols go last (see ~SymbolTable), since
// the values freed before let go of them.
Env::~Env() {
  while (depth_) Pop();
  args.Clear();
  syms.ReleaseGlobals();
  (void)cycles.Collect();
  cycles.Release();
  if (CyclesTracked() == &cycles) TrackCyclesIn(nullptr);
}

void ArgStack::Clear() noexcept { PopTo(Mark{nullptr, 0}); }

// Chunk i > 0 is chunks_[i - 1]; chunk 0 is empty, the stack before its
// first use.
void ArgStack::Spill(size_t n) {
  constexpr size_t kChunk = 1024;
  if (chunk_ == chunks_.size()) chunks_.emplace_back();
  Chunk& c = chunks_[chunk_];
  if (c.size < n) {
    const size_t size = std::max(kChunk, n);
    // Raw storage: a slot holds a value only between its Push and its pop.
    c.mem = {static_cast<Value*>(::operator new(size * sizeof(Value))),
             [](Value* p) { ::operator delete(p); }};
    c.size = size;
  }
  c.below = top_;
  ++chunk_;
  chunkBegin_ = c.mem.get();
  top_ = chunkBegin_;
  end_ = chunkBegin_ + c.size;
}

void ArgStack::Unspill() {
  top_ = chunks_[--chunk_].below;
  if (chunk_ == 0) {
    chunkBegin_ = end_ = nullptr;
    return;
  }
  Chunk& c = chunks_[chunk_ - 1];
  chunkBegin_ = c.mem.get();
  end_ = chunkBegin_ + c.size;
}

Value ChooseOverload(Env& env, const Overload* o, ArgSpan args, Result& failure) {
  std::string sig;
  for (const Value& a : args) {
    sig += '_';
    sig += TypeName(a);
  }
  // Brent's method: `mark`, the overload reached after a power of two of
  // steps, is compared with each one reached after it.
  const Overload* mark = o;
  size_t steps = 0, span = 1;
  for (;;) {
    auto it = o->table.find(sig);
    if (it == o->table.end()) {
      failure = env.FailString("No overload defined for signature: " + sig);
      return Value();
    }
    if (it->second.isNil()) {
      failure = env.FailString("No overload target for signature: " + sig);
      return Value();
    }
    if (it->second.kind() != Kind::Overload) return it->second;
    o = it->second.as<Overload>();
    if (o == mark) {
      failure = {Value(), env.Fail(env.OverflowError())};
      return Value();
    }
    if (++steps == span) {
      mark = o;
      span *= 2;
      steps = 0;
    }
  }
}

void Env::Grow() {
  Frame* below = frames_.empty() ? nullptr : frames_.back().get();
  frames_.push_back(std::make_unique<Frame>());
  Frame* f = frames_.back().get();
  f->depth_ = frames_.size();
  f->below_ = below;
  if (below && f->depth_ < FRAMES_MAX) below->above_ = f;
}

bool Env::PushChecked() {
  if (depth_ == frames_.size()) Grow();
  top_ = frames_[depth_++].get();
  if (depth_ >= FRAMES_MAX) [[unlikely]]
    return WithinLimits();
  return true;
}

bool Env::WithinLimits() const {
  return !((depth_ >= FRAMES_MAX && !Rescuing) || depth_ >= RESCUE_FRAMES_MAX || StackLow());
}

Value Env::OverflowError() const { return quelm::ErrorFromString(std::string(kOverflow)); }

void Env::Clear(Frame& f) {
  // Only the top frame is cleared, so each of its bindings heads its chain.
  for (LocalBinding *b = f.vars_, *end = b + f.nVars_; b != end; ++b) {
    Symbol* s = b->sym;
    LocalBinding* below = b->below;
    s->local = below;
    s->found = below ? &below->val : s->globalBound ? &s->global : nullptr;
    b->~LocalBinding();
  }
  f.nVars_ = 0;
  f.Reset();
}

void Env::AddLocal(Frame& f, Symbol* s, Value val) {
  if (f.nVars_ == f.capVars_) GrowVars(f, f.nVars_ + 1);
  LocalBinding* b = new (f.vars_ + f.nVars_) LocalBinding{s, std::move(val), nullptr, f.depth_};
  ++f.nVars_;
  // Usually the frame is the innermost one binding the name; a frame further
  // down (a definition at a level below) goes to its place in the chain.
  LocalBinding** at = &s->local;
  while (*at && (*at)->depth > f.depth_) at = &(*at)->below;
  b->below = *at;
  *at = b;
  if (s->local == b) s->found = &b->val;
}

// Moves a frame's bindings to larger storage, repointing each chain at the
// moved binding while the old storage is still there to compare against.
void Env::GrowVars(Frame& f, size_t need) {
  uint32_t cap = std::max<uint32_t>(8, f.capVars_ * 2);
  while (cap < need) cap *= 2;
  ChargeMemory(cap * sizeof(LocalBinding));
  LocalBinding* bigger;
  try {
    bigger = static_cast<LocalBinding*>(::operator new(cap * sizeof(LocalBinding)));
  } catch (...) {
    CreditMemory(cap * sizeof(LocalBinding));
    throw;
  }
  for (uint32_t i = 0; i < f.nVars_; ++i) {
    LocalBinding* old = &f.vars_[i];
    LocalBinding* moved =
        new (bigger + i) LocalBinding{old->sym, std::move(old->val), old->below, old->depth};
    LocalBinding** at = &old->sym->local;
    while (*at != old) at = &(*at)->below;
    *at = moved;
    if (old->sym->local == moved) old->sym->found = &moved->val;
  }
  for (uint32_t i = 0; i < f.nVars_; ++i) f.vars_[i].~LocalBinding();
  CreditMemory(f.capVars_ * sizeof(LocalBinding));
  ::operator delete(f.vars_);
  f.vars_ = bigger;
  f.capVars_ = cap;
}

Frame* Env::FarFrame(int64_t level) {
  if (!depth_) return nullptr;
  if (level < 0) return frames_[0].get();
  if (static_cast<uint64_t>(level) >= depth_) return nullptr;
  return frames_[depth_ - 1 - static_cast<size_t>(level)].get();
}

// ---- Variables ---------------------------------------------------------------

const Value* Env::FindSpecial(int32_t code) {
  for (size_t d = depth_; d-- > 0;) {
    if (Value* v = frames_[d]->Special(code)) return v;
  }
  return nullptr;
}

const Value* Env::FindGlobal(Symbol* s) {
  if (!depth_) return nullptr;
  if (s->special) return frames_[0]->Special(s->special);
  return s->globalBound ? &s->global : nullptr;
}

Frame* Env::LookupFrame(Symbol* s, Value* val) {
  if (!depth_) return nullptr;
  if (!s->special) {
    const Value* v = nullptr;
    Frame* f = nullptr;
    if (s->local) {
      v = &s->local->val;
      f = frames_[s->local->depth - 1].get();
    } else if (s->globalBound) {
      v = &s->global;
      f = frames_[0].get();
    }
    if (v && val) *val = *v;
    return f;
  }
  for (size_t d = depth_; d-- > 0;) {
    Frame& f = *frames_[d];
    if (const Value* v = f.Special(s->special)) {
      if (val) *val = *v;
      return &f;
    }
  }
  return nullptr;
}

void Env::StoreIn(Frame& f, Symbol* s, const Value& val) {
  if (f.depth_ == 1) {
    s->global = val;
    if (!s->globalBound) {
      s->globalBound = true;
      if (!s->local) s->found = &s->global;
      syms.globals().push_back(s);
    }
    return;
  }
  LocalBinding* b = s->local;
  // Usually no frame from `f` up binds the name: the binding heads its chain.
  if (!b || b->depth < f.depth_) [[likely]] {
    AddTop(f, s, val);
    return;
  }
  while (b && b->depth > f.depth_) b = b->below;
  if (b && b->depth == f.depth_)
    b->val = val;
  else
    AddLocal(f, s, val);
}

[[gnu::always_inline]] inline bool Env::BindIn(Symbol* s, const Value& val, int64_t level) {
  Frame* f = FrameAt(level);
  if (!f) return false;
  f->dirty_ = true;
  if (!s->special) [[likely]] {
    StoreIn(*f, s, val);
  } else if (s->special > 0) {
    if (f->argvLazy_ && static_cast<uint32_t>(s->special) <= f->lazyArgc_) f->MaterializeArgv();
    f->OwnPositional();
    f->rare_ = true;
    size_t i = static_cast<size_t>(s->special - 1);
    if (f->pos_.size() <= i) f->pos_.resize(i + 1, Value::MakeUnbound());
    f->pos_[i] = val;
  } else if (s->special == Symbol::kArgc) {
    f->argsKept_ = false;
    f->argc_ = val;
  } else if (s->special == Symbol::kArgv) {
    f->argsKept_ = false;
    f->argvLazy_ = false;
    f->rare_ = true;
    f->argv_ = val;
  } else if (s->special == Symbol::kResult) {
    f->result_ = val;
  } else {
    f->zero_ = val;
  }
  return true;
}

bool Env::BindAt(Symbol* s, const Value& val, int64_t level) { return BindIn(s, val, level); }

Result Env::Define(Symbol* s, Value val, int64_t level) {
  if (!BindIn(s, val, level))
    return {Value(), Effect::Fail(quelm::ErrorFromString("no such frame available."))};
  return {std::move(val), {}};
}

Result Env::Set(Symbol* s, Value val) {
  if (!s) return {Value(), Effect::Fail(quelm::ErrorFromString("no such variable"))};
  // An ordinary name: its innermost binding heads its chain.
  if (!s->special) {
    Value* v = nullptr;
    if (depth_ && s->local)
      v = &s->local->val;
    else if (depth_ && s->globalBound)
      v = &s->global;
    if (!v) return {Value(), Effect::Fail(quelm::ErrorFromString("no such variable"))};
    *v = val;
    return {std::move(val), {}};
  }
  for (size_t d = depth_; d-- > 0;) {
    Frame& f = *frames_[d];
    if (s->special > 0 && f.argvLazy_ && static_cast<uint32_t>(s->special) <= f.lazyArgc_ &&
        f.Special(s->special))
      f.MaterializeArgv();
    if (s->special > 0 && f.view_ && static_cast<uint32_t>(s->special) <= f.viewN_)
      f.OwnPositional();
    if (Value* v = f.Special(s->special)) {
      // Positions were made the frame's own and argv made above, which
      // cleared argsKept_; argc is written here.
      if (s->special == Symbol::kArgc) f.argsKept_ = false;
      *v = val;
      return {std::move(val), {}};
    }
  }
  return {Value(), Effect::Fail(quelm::ErrorFromString("no such variable"))};
}

void Env::BindArgsSlow(Frame& f, ArgSpan args) {
  f.BindArgs(args);
  // Positions past the fixed slots are ordinary names.
  for (size_t i = Symbol::kMaxPositional; i < args.size(); ++i)
    (void)Define(syms.Positional(static_cast<int64_t>(i + 1)), args[i], 0);
}

// ---- Effects -----------------------------------------------------------------

Effect Env::Fail(Value err) {
  Effect e = Effect::Fail(std::move(err));
  SetEffect(e);
  return e;
}

Effect Env::Break(Value v) {
  Effect e = Effect::Break(std::move(v));
  SetEffect(e);
  return e;
}

Effect Env::Return(Value v) {
  Effect e = Effect::Return(std::move(v));
  SetEffect(e);
  return e;
}

Value Env::ErrorFromString(std::string_view msg, ArgSpan args) {
  return quelm::ErrorFromString(Interpolate(msg, args));
}

Result Env::FailString(std::string_view msg, ArgSpan args) {
  return {Value(), Fail(ErrorFromString(msg, args))};
}

Result Env::Prevent(Value block) {
  Frame* f = FrameAt(1);
  if (!f) return FailString("Could not set rescuer");
  Value previous = std::move(f->rescuer);
  f->rescuer = Value(new quelm::Rescue(std::move(block)));
  f->dirty_ = true;
  f->rare_ = true;
  return {std::move(previous), {}};
}

Value Env::Rescuer() {
  Frame* t = Top();
  return t ? t->rescuer : Value();
}

Result Env::Rescue(Value res, Effect eff) {
  if (eff.flow < FailFlow) return {std::move(res), std::move(eff)};
  // An interrupted run is not rescued: it must reach the host.
  if (interrupted_) return {std::move(res), std::move(eff)};
  Value rescuer = Rescuer();
  if (rescuer.isNil()) return {std::move(res), std::move(eff)};
  trace.Clear();  // the failure ends here
  Value args[2] = {eff.value, std::move(res)};
  Result r = Eval(*this, rescuer, ArgSpan(args, 2));
  Value out = r.effect.flow != NormalFlow ? r.effect.value : r.value;
  Effect ret = Return(out);
  return {std::move(out), std::move(ret)};
}

Flow Env::CurrentFlow() {
  Frame* t = Top();
  return t ? t->flow_ : FailFlow;
}

// ---- Interpolation and output ------------------------------------------------

namespace {
bool IsNameChar(char32_t c) {
  if (c < 0x80) return IsLetter(c) || IsNumber(c);
  return c > 0x80;
}

// Appends text, replacing each byte that does not begin well-formed UTF-8.
void AppendClean(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  out.append(s.data(), i);
  const char* p = s.data() + i;
  const char* end = s.data() + s.size();
  while (p < end) EncodeUtf8(DecodeOne(p, end), out);
}
}  // namespace

std::string Env::Interpolate(std::string_view s, ArgSpan args) {
  std::string res;
  (void)Expand(res, s, args);
  return res;
}

bool Env::Expand(std::string& res, std::string_view s, ArgSpan args) {
  if (depth_) {
    for (size_t i = 0; i < args.size(); ++i)
      (void)Define(syms.Positional(static_cast<int64_t>(i + 1)), args[i], 0);
  }
  res.reserve(s.size());
  bool stopped = false;
  std::string name;
  std::string printed;
  int inName = 0;
  auto apply = [&] {
    inName = 0;
    Symbol* sym = syms.Find(name);
    const Value* v = sym ? Find(sym) : nullptr;
    if (v && !v->isNil()) {
      if (v->isText()) {
        AppendClean(res, v->as<Str>()->view());
      } else {
        printed.clear();
        if (!AppendString(printed, *v, this)) {
          stopped = true;
          return;
        }
        AppendClean(res, printed);
      }
    } else {
      res += "!nil";
    }
    name.clear();
  };
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end && !stopped) {
    char32_t c = DecodeOne(p, end);
    if (c == '$') {
      if (inName == 0) {
        inName = 1;
      } else if (inName == 1) {
        if (!name.empty()) {
          apply();
        } else {
          res += '$';
          inName = 0;
        }
      }
    } else if (c == '{') {
      if (inName == 0)
        res += '{';
      else
        ++inName;
    } else if (c == '}') {
      if (inName == 0) {
        res += '}';
      } else {
        int was = inName--;
        if (was == 2) apply();
      }
    } else if (inName == 0) {
      EncodeUtf8(c, res);
    } else if (IsNameChar(c)) {
      EncodeUtf8(c, name);
    } else {
      apply();
      EncodeUtf8(c, res);
    }
  }
  if (!name.empty() && !stopped) apply();
  return !stopped;
}

int64_t Env::Printi(std::string_view msg, ArgSpan args, Value* failure) {
  std::string text;
  if (!Expand(text, msg, args)) {
    // Stopped while a long form was printed: nothing of it is written.
    if (failure) *failure = quelm::ErrorFromString(std::string(StopMessage()));
    return -1;
  }
  return Write(text, failure);
}

int64_t Env::Write(std::string_view msg, Value* failure) {
  Value ignored;
  Value* f = failure ? failure : &ignored;
  if (!Out) {
    *f = quelm::ErrorFromString("no writer set in environment.");
    return -1;
  }
  return Out->Write(msg, f);
}

// ---- Overloads ---------------------------------------------------------------

Result Env::DefineOverload(std::string_view name, const Value& target, ArgSpan types) {
  Symbol* sym = syms.Intern(name);
  Value found = Lookup(sym);
  Value ov;
  if (found.isNil()) {
    ov = Value(new quelm::Overload);
  } else if (found.kind() == Kind::Overload) {
    ov = found;
  } else {
    return FailString("Not a overload: " + std::string(name));
  }
  std::string sig;
  for (const Value& t : types) {
    if (t.isNil()) return FailString("overload: type is nil");
    sig += '_';
    AppendString(sig, t);
  }
  Value resolved = target;
  if (target.kind() == Kind::String || target.kind() == Kind::Word)
    resolved = Lookup(target.as<Str>()->view());
  ov.as<quelm::Overload>()->table[sig] = std::move(resolved);
  (void)Define(sym, ov, -1);
  return {std::move(ov), {}};
}

// ---- Completion --------------------------------------------------------------

Value Env::Complete(std::string_view prefix) {
  std::vector<Value> found;
  auto offer = [&](std::string_view name) {
    if (name.substr(0, prefix.size()) == prefix) found.push_back(MakeString(name));
  };
  auto specials = [&](Frame& f) {
    for (size_t i = 0; i < f.viewN_; ++i) offer(syms.Positional(static_cast<int64_t>(i + 1))->name);
    for (size_t i = 0; i < f.pos_.size(); ++i)
      if (!f.pos_[i].isUnbound()) offer(syms.Positional(static_cast<int64_t>(i + 1))->name);
    if (!f.argc_.isUnbound()) offer(syms.argc->name);
    if (f.argvLazy_ || !f.argv_.isUnbound()) offer(syms.argv->name);
    if (!f.result_.isUnbound()) offer(syms.result->name);
    if (!f.zero_.isUnbound()) offer(syms.zero->name);
  };
  for (size_t d = 0; d < depth_; ++d) {
    Frame& f = *frames_[d];
    if (d == 0) {
      for (Symbol* s : syms.globals()) offer(s->name);
    } else {
      for (uint32_t i = 0; i < f.nVars_; ++i) offer(f.vars_[i].sym->name);
    }
    specials(f);
  }
  if (found.empty()) found.push_back(MakeString(prefix));
  return SortStrings(MakeList(std::move(found)));
}

// ---- Interruption and budgets ------------------------------------------------

bool Env::SlowTick() {
  if (stopRequested_.load(std::memory_order_relaxed)) return NoteStop();
  // The counter ran out: the next chunk of the budget, or a stop.
  if (bounded_) {
    if (budget_ == 0) {
      StopRun(StopReason::kSteps);
      return false;
    }
    uint64_t chunk = std::min<uint64_t>(budget_, kTickChunk);
    budget_ -= chunk;
    ticks_ = static_cast<int64_t>(chunk);
    return true;
  }
  ticks_ = kTickChunk;
  return true;
}

bool Env::NoteStop() {
  // Raised by Interrupt, unless StopRun gave its own reason first.
  if (reason_ == StopReason::kNone) reason_ = StopReason::kInterrupt;
  interrupted_ = true;
  ticks_ = 0;
  return false;
}

void Env::StopRun(StopReason why) {
  if (reason_ == StopReason::kNone) reason_ = why;
  stopRequested_.store(true, std::memory_order_relaxed);
  (void)NoteStop();
}

Result Env::Stopped() const {
  return {Value(), Effect::Fail(quelm::ErrorFromString(std::string(StopMessage())))};
}

Symbol* Env::NameOf(const Value& v) {
  if (v.isText() || v.kind() == Kind::Int || v.kind() == Kind::Bool || v.isNil())
    return syms.NameOf(v);
  std::string name;
  if (!AppendString(name, v, this)) return nullptr;
  return syms.Intern(name);
}

Symbol* Env::FindNameOf(const Value& v, bool& stopped) {
  if (v.isText() || v.kind() == Kind::Int || v.kind() == Kind::Bool || v.isNil())
    return syms.FindName(v);
  std::string name;
  if (!AppendString(name, v, this)) {
    stopped = true;
    return nullptr;
  }
  return syms.Find(name);
}

bool Env::NameParameters(const Defined* d) {
  if (d->named) return true;
  std::vector<Symbol*> names;
  names.reserve(d->params.size());
  for (const Value& param : d->params) {
    Symbol* s = NameOf(param);
    if (!s) return false;
    names.push_back(s);
  }
  for (Symbol* s : names) ++s->holds;
  d->paramSyms = std::move(names);
  d->named = true;
  return true;
}

std::string_view Env::StopMessage() const {
  return reason_ == StopReason::kSteps ? "step limit reached" : "interrupted";
}

void Env::ClearInterrupt() {
  stopRequested_.store(false, std::memory_order_relaxed);
  interrupted_ = false;
  reason_ = StopReason::kNone;
  ticks_ = 1;
}

void Env::SetStepBudget(uint64_t steps) {
  bounded_ = steps != 0;
  budget_ = steps;
  ticks_ = 1;
}

}  // namespace quelm
