// The embedding interface (include/quelm/quelm.h) over the interpreter's
// environment.
//
// Values and interpreters. A Handle holds an internal Value in place and
// remembers which interpreter it came from. Values must not cross from one
// interpreter to another as they are: a text caches the interned name of the
// interpreter that last used it as a name, and code (blocks, commands,
// procedures) points at that interpreter's names. So a value handed to an
// interpreter it does not belong to is copied in (texts, lists, maps and
// errors), and code values are refused. Interpreter ids are never reused, so
// a handle that outlives its interpreter is never mistaken for a newer one's.
#include "quelm/quelm.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <unordered_map>

#include "alloc.h"
#include "builtin.h"
#include "builtin/builtins.h"
#include "convert.h"
#include "environment.h"
#include "parse.h"
#include "support.h"
#include "value.h"

namespace quelm {

static_assert(sizeof(Value) <= 16 && alignof(Value) <= 8, "Handle's storage must fit a Value");

namespace {

std::atomic<uint64_t> nextInterpreterId{1};

// A sink as the environment's writer. A sink that throws makes the writing
// command fail with the exception's message.
class SinkWriter final : public Writer {
 public:
  Sink sink;
  int64_t Write(std::string_view bytes, Value* failure) override {
    if (!sink) return static_cast<int64_t>(bytes.size());
    try {
      sink(bytes);
    } catch (const std::bad_alloc&) {
      throw;  // memory ran out, in the sink as anywhere
    } catch (const std::exception& e) {
      std::string m = e.what();
      *failure = ErrorFromError(&m);
      return 0;
    } catch (...) {
      std::string m = "output failed";
      *failure = ErrorFromError(&m);
      return 0;
    }
    return static_cast<int64_t>(bytes.size());
  }
};

// The process's standard output.
class StdoutWriter final : public Writer {
 public:
  int64_t Write(std::string_view bytes, Value* failure) override {
    size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (n < bytes.size()) {
      std::string m = std::string("write standard output: ") + std::strerror(errno);
      *failure = ErrorFromError(&m);
    }
    return static_cast<int64_t>(n);
  }
};

// Where the diagnostics go (what `p` writes, the parser's notes): the host's
// sink, or standard error when it has set none. Standard output is flushed
// first: it is buffered, standard error is not, so where the two meet (a
// terminal, a log both are sent to) lines would otherwise land out of order.
// The interpreter's own output goes to it by default, and a host's output
// sink may write there too.
class DiagnosticWriter final : public Writer {
 public:
  SinkWriter custom;
  bool useSink = false;
  // The last byte written was not a line feed (the parser's note of a code
  // point leaves its line open).
  bool midLine = false;
  int64_t Write(std::string_view bytes, Value* failure) override {
    if (!bytes.empty()) midLine = bytes.back() != '\n';
    (void)std::fflush(stdout);
    if (useSink) return custom.Write(bytes, failure);
    size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    if (n < bytes.size()) {
      std::string m = std::string("write standard error: ") + std::strerror(errno);
      *failure = ErrorFromError(&m);
    }
    return static_cast<int64_t>(n);
  }
};

// The address range of the calling thread's stack; empty when unknown.
struct StackRange {
  uintptr_t low = 0, high = 0;
  static StackRange OfThisThread() {
    StackRange r;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return r;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      r.low = reinterpret_cast<uintptr_t>(addr);
      r.high = r.low + size;
    }
    pthread_attr_destroy(&attr);
    return r;
  }
  // Whether the calling code runs on this stack.
  bool Holds() const {
    char probe;
    auto at = reinterpret_cast<uintptr_t>(&probe);
    return at >= low && at < high;
  }
};

Sink StreamSink(std::ostream& os) {
  return [&os](std::string_view bytes) {
    os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!os) throw std::runtime_error("write to the output stream failed");
  };
}

}  // namespace

// ---- Access: the bridge between public handles and internal values --------

namespace detail {
struct Access {
  static Value& V(Handle& h) { return *std::launder(reinterpret_cast<Value*>(h.storage_)); }
  static const Value& V(const Handle& h) {
    return *std::launder(reinterpret_cast<const Value*>(h.storage_));
  }
  static uint64_t Owner(const Handle& h) { return h.owner_; }
  static Handle Make(Value v, uint64_t owner) {
    Handle h;
    V(h) = std::move(v);
    h.owner_ = owner;
    return h;
  }
  static NativeCall MakeCall(Interpreter& in, ArgSpan args) {
    return NativeCall(in, args.data(), args.size());
  }
  static const Value* CallArgs(const NativeCall& c) { return static_cast<const Value*>(c.args_); }
  static bool Failed(const NativeCall& c) { return c.failed_; }
  static const std::string& Message(const NativeCall& c) { return c.message_; }
  static Interpreter::Impl& Of(Interpreter& in) { return *in.impl_; }
};
}  // namespace detail

using detail::Access;

namespace {

// The memory budgets of the interpreters that have one, by interpreter id, so
// that a handle freeing the last reference to a value outside any run can
// count the memory back to the interpreter the value came from.
class Budgets {
 public:
  void Add(uint64_t id, MemoryAccount* a) {
    std::lock_guard<std::mutex> guard(lock_);
    accounts_[id] = a;
    any_.store(true, std::memory_order_relaxed);
  }
  void Remove(uint64_t id) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    accounts_.erase(id);
    any_.store(!accounts_.empty(), std::memory_order_relaxed);
  }
  // The budget of interpreter `id`, or null (none, or the interpreter is gone).
  MemoryAccount* Find(uint64_t id) noexcept {
    if (!any_.load(std::memory_order_relaxed)) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = accounts_.find(id);
    return it == accounts_.end() ? nullptr : it->second;
  }

 private:
  std::mutex lock_;
  std::unordered_map<uint64_t, MemoryAccount*> accounts_;
  std::atomic<bool> any_{false};
};
Budgets& TheBudgets() {
  static Budgets* b = new Budgets;  // never destroyed: handles may outlive exit
  return *b;
}

// Releases a handle's value, leaving none; when that frees the value, the
// memory is counted back to the budget of the interpreter it came from.
void Drop(Value& v, uint64_t owner) noexcept {
  if (owner != 0 && v.isObj() && v.obj()->rc == 1) [[unlikely]] {
    if (MemoryAccount* a = TheBudgets().Find(owner)) {
      ChargeTo scope(a);
      v = Value();
      return;
    }
  }
  v = Value();
}

// Copies a value made elsewhere into fresh objects, so that nothing of it is
// shared with another interpreter. Shared parts are copied once, and a list
// or map that contains itself is copied as one that contains its copy.
class Importer {
 public:
  Value Copy(const Value& v, int depth = 0) {
    if (!v.isObj()) return v;
    if (depth > kPrintDepth) throw std::invalid_argument("value nested too deeply to copy");
    auto seen = copies_.find(v.obj());
    if (seen != copies_.end()) return seen->second;
    switch (v.kind()) {
      case Kind::String:
      case Kind::Word:
      case Kind::Type:
      case Kind::Comment: return Remember(v, MakeText(v.kind(), v.as<Str>()->view()));
      case Kind::List: {
        const quelm::List* from = v.as<quelm::List>();
        Value to = Remember(v, MakeList(std::vector<Value>(from->size())));
        for (size_t i = 0; i < from->size(); ++i)
          to.as<quelm::List>()->Set(i, Copy(from->at(i), depth + 1));
        return to;
      }
      case Kind::Map: {
        Value to = Remember(v, Value(new quelm::Map));
        for (const auto& [key, val] : v.as<quelm::Map>()->table)
          to.as<quelm::Map>()->table[key] = Copy(val, depth + 1);
        return to;
      }
      case Kind::Error: {
        const quelm::Error* e = v.as<quelm::Error>();
        std::vector<Value> children;
        for (const Value& c : e->children) children.push_back(Copy(c, depth + 1));
        return Remember(v, NewError(e->message, e->index, std::move(children)));
      }
      default:
        throw std::invalid_argument("a value of type " + std::string(TypeName(v)) +
                                    " cannot move to another interpreter");
    }
  }

 private:
  Value Remember(const Value& from, Value to) {
    copies_.emplace(from.obj(), to);
    return to;
  }
  std::unordered_map<const Obj*, Value> copies_;
};

}  // namespace

// ---- Interpreter::Impl --------------------------------------------------------

struct Interpreter::Impl {
  Impl() {
    env.Out = &stdoutWriter;
    env.Err = &diagnosticWriter;
    (void)env.Push();
    RegisterBuiltins(env);
    RegisterTuringCompleteBuiltins(env);
    // Each run tracks the containers it makes in its own interpreter's
    // registry (see Begin); between runs none is the thread's.
    if (CyclesTracked() == &env.cycles) TrackCyclesIn(nullptr);
  }
  ~Impl() {
    if (account.limit != 0) TheBudgets().Remove(id);
  }

  // The budget to count this interpreter's allocations against, or none.
  MemoryAccount* Budget() { return account.limit != 0 ? &account : nullptr; }

  // A value handed to this interpreter: its own as it is, any other copied.
  Value Import(const Handle& h) {
    if (Access::Owner(h) == id) return Access::V(h);
    // The copy of a container holding itself is a cycle of this interpreter.
    struct Tracking {
      CycleRegistry* was;
      ~Tracking() { TrackCyclesIn(was); }
    } tracking{TrackCyclesIn(&env.cycles)};
    return Importer().Copy(Access::V(h));
  }
  Handle Export(Value v) { return Access::Make(std::move(v), id); }

  // Brackets every evaluation the host starts, `body` giving its outcome.
  // The outermost one measures the stack of the thread it runs on (when it
  // is not the stack measured last), drops a stale interrupt and renews the
  // step budget; one started by a native command during a run shares the
  // budget and the interrupt of that run.
  //
  // Memory that runs out (or a memory budget that is used up) ends the
  // evaluation with "out of memory", whatever rescuers the script set, as it
  // ends a script of the quelm program: the frames it pushed are popped, and
  // what it made is freed with them. An inner evaluation reports it to the
  // native command that started it, and the run around that command then
  // ends the same way when the command returns.
  template <class Body>
  Outcome Evaluate(Body&& body) {
    ChargeTo budget(Budget());
    const size_t depth = env.Depth();
    const bool rescuing = env.Rescuing;
    if (active++ == 0) {
      if (!stack.Holds()) {
        env.UseThisThreadStack();
        stack = StackRange::OfThisThread();
      }
      outerCycles = TrackCyclesIn(&env.cycles);
      env.BetweenStatements();
      env.RefillReserve();
      env.ClearInterrupt();
      env.SetStepBudget(stepLimit);
      env.trace.Clear();
    }
    struct Leave {
      Impl& im;
      ~Leave() {
        if (--im.active > 0) return;
        im.env.ClearInterrupt();
        TrackCyclesIn(im.outerCycles);
      }
    } leave{*this};
    try {
      Outcome out = body();
      if (active == 1 && outOfMemory) throw std::bad_alloc();
      return out;
    } catch (const std::bad_alloc&) {
      return OutOfMemory(depth, rescuing);
    } catch (...) {
      // Only Call's arguments, refused before anything ran (a code value of
      // another interpreter); the frames are put back all the same.
      while (env.Depth() > depth) env.Pop();
      env.Rescuing = rescuing;
      throw;
    }
  }

  // Makes the environment as it was when the evaluation began. Allocates
  // nothing, so that it cannot fail for want of memory.
  Outcome OutOfMemory(size_t depth, bool rescuing) noexcept {
    if (active == 1) {
      (void)env.RecoverFromOutOfMemory();
      outOfMemory = false;
    } else {
      while (env.Depth() > depth) env.Pop();
      env.Rescuing = rescuing;
      outOfMemory = true;
    }
    Outcome out;
    out.status = Outcome::Status::Failed;
    out.error = "out of memory";  // short enough to need no allocation
    return out;
  }

  // The outcome's location and calls, from the trace the failure `error`
  // left; the trace is then cleared, holding nothing between runs.
  void Locate(Outcome& out, const Value& error) {
    FailureTrace& t = env.trace;
    if (t.error.Same(error)) {
      out.where = Where(t.unit, t.at);
      for (const FailureTrace::Call& c : t.calls)
        out.calls.push_back({c.name, c.placed ? Where(c.unit, c.at) : Location{}});
    }
    t.Clear();
  }
  static Location Where(const std::shared_ptr<const std::string>& unit, SourcePos at) {
    Location l;
    if (unit) l.source = *unit;
    l.line = at.line;
    l.column = at.column;
    return l;
  }

  Outcome End(Result r) {
    Outcome out;
    if (env.Interrupted()) {
      out.error = std::string(env.StopMessage());
      out.status = out.error == "step limit reached" ? Outcome::Status::StepLimit
                                                     : Outcome::Status::Interrupted;
    } else if (r.effect.flow == FailFlow) {
      out.status = Outcome::Status::Failed;
      out.error = ToString(r.effect.value);
      Locate(out, r.effect.value);
    } else {
      out.value = Export(std::move(r.value));
    }
    return out;
  }

  static Outcome Failure(std::string message) {
    Outcome out;
    out.status = Outcome::Status::Failed;
    out.error = std::move(message);
    return out;
  }

  // The whole text is checked before any of it runs; its top-level
  // statements are then parsed one at a time as they are reached.
  // `name` is the text's source in locations; `noun` what the notes call it.
  Outcome RunText(std::string_view text, const std::vector<std::string>& args,
                  std::string_view name, std::string_view noun) {
    std::string notes;
    auto unit = std::make_shared<const std::string>(name);
    ScriptReader reader(env.syms, text, &notes, unit);
    ParseResult checked = reader.Check();
    if (std::string stop = DescribeStop(text, checked.stop, noun); !stop.empty())
      notes += "quelm: " + std::string(name) + ":" + stop + "\n";
    if (!notes.empty()) {
      Value ignored;
      (void)env.Err->Write(notes, &ignored);
    }
    if (!checked.error.isNil()) {
      Outcome out = Failure(ToString(checked.error));
      out.where = Where(unit, PositionIn(text, checked.stop.at));
      return out;
    }
    if (checked.value.isNil()) return Failure("Parse result is empty.");
    std::vector<Value> words;
    words.reserve(args.size());
    for (const std::string& a : args) words.push_back(MakeString(a));
    struct Statements final : StatementSource {
      explicit Statements(ScriptReader& r) : reader(r) {}
      Value Next() override { return reader.Next(); }
      const SourceMap* Where() const override { return reader.Where(); }
      ScriptReader& reader;
    } statements(reader);
    return End(EvalStatements(env, statements, ArgSpan(words)));
  }

  // A prompt's entry: parsed whole, run without arguments, echoed.
  Outcome RunEntry(std::string_view entry) {
    static const auto unit = std::make_shared<const std::string>("entry");
    // An entry gathered from continuation lines begins with the line feed
    // before its first line. Parsed without it, it gives the same statements
    // (a line feed where a statement may begin only separates), and its
    // positions count the lines as they were typed.
    std::string_view text = entry;
    if (text.size() > 1 && text[0] == '\n') text.remove_prefix(1);
    std::string notes;
    ParseResult parsed = Parse(env.syms, text, &notes, unit);
    if (std::string stop = DescribeStop(text, parsed.stop, "entry"); !stop.empty())
      notes += "quelm: entry:" + stop + "\n";
    if (!notes.empty()) {
      Value ignored;
      (void)env.Err->Write(notes, &ignored);
    }
    if (!parsed.error.isNil()) {
      Outcome out = Failure(ToString(parsed.error));
      out.where = Where(unit, PositionIn(text, parsed.stop.at));
      return out;
    }
    if (parsed.value.isNil()) return Failure("No parse results");
    // Memory that runs out while the entry runs fails it as a failure does,
    // echo and all.
    Result r;
    try {
      r = Eval(env, parsed.value, {});
    } catch (const std::bad_alloc&) {
      r = {Value(), Effect::Fail(env.RecoverFromOutOfMemory())};
    }
    if (!r.value.isNil())
      (void)env.Printi(">>${1}\n", {r.value});
    else
      (void)env.Printi(">>nil\n");
    return End(std::move(r));
  }

  const uint64_t id = nextInterpreterId.fetch_add(1, std::memory_order_relaxed);
  // The writers come before the environment, which refers to them.
  StdoutWriter stdoutWriter;
  SinkWriter outputWriter;
  DiagnosticWriter diagnosticWriter;
  Env env;
  uint64_t stepLimit = 0;
  MemoryAccount account;  // the memory budget, when its limit is set
  int active = 0;         // evaluations started by the host and still running
  // An inner evaluation ran out of memory: the outermost one must end so.
  bool outOfMemory = false;
  // The registry of the run this one's outermost evaluation interrupted.
  CycleRegistry* outerCycles = nullptr;
  StackRange stack = StackRange::OfThisThread();  // the stack env measured last
};

namespace {

// A host's command as a procedure of the interpreter.
class HostCommand final : public HostProc {
 public:
  HostCommand(Interpreter& in, NativeCommand f) : in_(in), f_(std::move(f)) {}

  Result Call(Env& env, ArgSpan args) override {
    NativeCall call = Access::MakeCall(in_, args);
    auto& im = Access::Of(in_);
    std::string error;
    try {
      Handle h = f_(call);
      if (im.outOfMemory) throw std::bad_alloc();
      if (!Access::Failed(call)) return im.Import(h);
      error = Access::Message(call);
    } catch (const std::bad_alloc&) {
      // Out of memory ends the whole run, as anywhere else.
      throw;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "native command failed";
    }
    return {Value(), env.Fail(ErrorFromString(std::move(error)))};
  }

 private:
  Interpreter& in_;
  NativeCommand f_;
};

}  // namespace

// ---- Interpreter ----------------------------------------------------------------

Interpreter::Interpreter() : impl_(std::make_unique<Impl>()) {}
Interpreter::~Interpreter() {
  // What goes with the interpreter is counted against no one's budget (it
  // may be destroyed by a command of another interpreter).
  ChargeTo none(nullptr);
  impl_.reset();
}

Outcome Interpreter::Run(std::string_view script, const std::vector<std::string>& args,
                         std::string_view chunk) {
  return impl_->Evaluate([&] {
    if (script.empty() || script.back() != '\n') {
      std::string text(script);
      text += '\n';
      return impl_->RunText(text, args, chunk, "text");
    }
    return impl_->RunText(script, args, chunk, "text");
  });
}

Outcome Interpreter::RunFile(const std::string& path, const std::vector<std::string>& args) {
  return impl_->Evaluate([&] {
    auto systemError = [&](const char* op) {
      return std::string(op) + " " + path + ": " + std::strerror(errno);
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Impl::Failure(systemError("open"));
    std::string text;
    bool read;
    try {
      read = ReadAll(fd, text);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (!read) {
      std::string e = systemError("read");
      ::close(fd);
      return Impl::Failure(std::move(e));
    }
    ::close(fd);
    return impl_->RunText(text, args, path, "file");
  });
}

Outcome Interpreter::Call(std::string_view name, const std::vector<Handle>& args) {
  Impl& im = *impl_;
  return im.Evaluate([&] {
    std::vector<Value> values;
    values.reserve(args.size());
    for (const Handle& a : args) values.push_back(im.Import(a));
    Value callee = im.env.Lookup(name);
    if (callee.isNil()) return Impl::Failure("Cannot evaluate unknown order: " + std::string(name));
    // A native command that calls back in nests native frames of the host's
    // own, which the frame limit alone does not bound on a small stack.
    if (im.env.StackLow()) return Impl::Failure(ToString(im.env.OverflowError()));
    // The call gets a frame of its own, as a command does.
    Value overflow = im.env.Push();
    if (!overflow.isNil()) {
      im.env.Pop();
      return Impl::Failure(ToString(overflow));
    }
    Result r = Eval(im.env, callee, ArgSpan(values));
    im.env.Pop();
    return im.End(std::move(r));
  });
}

Outcome Interpreter::RunEntry(std::string_view entry) {
  return impl_->Evaluate([&] { return impl_->RunEntry(entry); });
}

bool Interpreter::Print(std::string_view message, const std::vector<Handle>& values) {
  Impl& im = *impl_;
  ChargeTo budget(im.Budget());
  try {
    std::vector<Value> args;
    args.reserve(values.size());
    for (const Handle& h : values) args.push_back(im.Import(h));
    Value failure;
    (void)im.env.Printi(message, ArgSpan(args), &failure);
    return failure.isNil();
  } catch (const std::bad_alloc&) {
    if (im.active == 0) (void)im.env.RecoverFromOutOfMemory();
    return false;
  }
}

void Interpreter::WriteDiagnostics(std::string_view lines) {
  Value ignored;
  DiagnosticWriter& w = impl_->diagnosticWriter;
  if (w.midLine) (void)w.Write("\n", &ignored);
  (void)w.Write(lines, &ignored);
}

Completions Interpreter::Complete(std::string_view line, std::size_t cursor) {
  Completion c = WordCompleter(impl_->env, line, cursor);
  return Completions{std::move(c.head), std::move(c.completions), std::move(c.tail)};
}

void Interpreter::ClaimStack(std::size_t most) { ClaimThisThreadStack(most); }

void Interpreter::Register(std::string_view name, NativeCommand command, std::string_view help) {
  ChargeTo budget(impl_->Budget());
  Env& env = impl_->env;
  auto proc = std::make_unique<HostCommand>(*this, std::move(command));
  (void)env.Define(name, Value(new Proc(std::move(proc))), -1);
  Value text[2] = {MakeString(name), MakeString(help)};
  (void)explain(env, ArgSpan(text, 2));
}

Handle Interpreter::Get(std::string_view name) {
  Symbol* s = impl_->env.syms.Find(name);
  const Value* v = s ? impl_->env.FindGlobal(s) : nullptr;
  return v ? impl_->Export(*v) : Handle();
}

void Interpreter::Set(std::string_view name, const Handle& value) {
  ChargeTo budget(impl_->Budget());
  (void)impl_->env.Define(name, impl_->Import(value), -1);
}

void Interpreter::SetMemoryLimit(std::size_t bytes) {
  MemoryAccount& a = impl_->account;
  constexpr std::size_t kMost = std::size_t{1} << 62;  // keeps the count's sums in range
  if (bytes == 0) {
    if (a.limit != 0) TheBudgets().Remove(impl_->id);
    a.limit = 0;
    return;
  }
  if (a.limit == 0) {
    // Counting starts now: memory held already is not counted.
    a.used = 0;
    TheBudgets().Add(impl_->id, &a);
  }
  a.limit = static_cast<int64_t>(std::min(bytes, kMost));
}

void Interpreter::SetOutput(Sink sink) {
  impl_->outputWriter.sink = std::move(sink);
  impl_->env.Out = &impl_->outputWriter;
}

void Interpreter::SetOutput(std::ostream& stream) { SetOutput(StreamSink(stream)); }

void Interpreter::SetDiagnostics(Sink sink) {
  impl_->diagnosticWriter.custom.sink = std::move(sink);
  impl_->diagnosticWriter.useSink = true;
}

void Interpreter::SetDiagnostics(std::ostream& stream) { SetDiagnostics(StreamSink(stream)); }

void Interpreter::SetStepLimit(uint64_t steps) { impl_->stepLimit = steps; }

void Interpreter::Interrupt() noexcept { impl_->env.Interrupt(); }

// ---- Outcome --------------------------------------------------------------------

std::string Outcome::trace() const {
  if (status != Status::Failed || where.source.empty()) return {};
  auto place = [](std::string& out, const Location& l) {
    out += l.source;
    if (l.line == 0) return;
    out += ':' + std::to_string(l.line) + ':' + std::to_string(l.column);
  };
  std::string out = "error in ";
  place(out, where);
  out += ": " + error + "\n";
  for (const Call& c : calls) {
    out += "  in " + c.procedure;
    if (!c.at.source.empty()) {
      out += " called at ";
      place(out, c.at);
    }
    out += '\n';
  }
  return out;
}

// ---- NativeCall -----------------------------------------------------------------

Handle NativeCall::operator[](std::size_t i) const {
  if (i >= count_) return Handle();
  return Access::Of(interp_).Export(Access::CallArgs(*this)[i]);
}

Handle NativeCall::Fail(std::string_view message) {
  failed_ = true;
  message_ = std::string(message);
  return Handle();
}

// ---- Handle ---------------------------------------------------------------------

Handle::Handle() noexcept { new (storage_) Value(); }
Handle::Handle(const Handle& other) noexcept : owner_(other.owner_) {
  new (storage_) Value(Access::V(other));
}
Handle::Handle(Handle&& other) noexcept : owner_(other.owner_) {
  new (storage_) Value(std::move(Access::V(other)));
}
Handle& Handle::operator=(const Handle& other) noexcept {
  if (this != &other) {
    Drop(Access::V(*this), owner_);
    Access::V(*this) = Access::V(other);
    owner_ = other.owner_;
  }
  return *this;
}
Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Drop(Access::V(*this), owner_);
    Access::V(*this) = std::move(Access::V(other));
    owner_ = other.owner_;
  }
  return *this;
}
Handle::~Handle() {
  Drop(Access::V(*this), owner_);
  Access::V(*this).~Value();
}

Handle Handle::Bool(bool b) { return Access::Make(Value::Boolean(b), 0); }
Handle Handle::Int(std::int64_t n) { return Access::Make(Value::Integer(n), 0); }
Handle Handle::String(std::string_view text) { return Access::Make(MakeString(text), 0); }
Handle Handle::Word(std::string_view text) { return Access::Make(MakeWord(text), 0); }
Handle Handle::Error(std::string_view message) {
  return Access::Make(ErrorFromString(std::string(message)), 0);
}

namespace {
// The interpreter a container made by the host belongs to: the one its
// elements come from when they all come from one, else none (it is copied
// into whichever interpreter it is given to).
uint64_t CommonOwner(uint64_t common, const Handle& h, bool& mixed) {
  uint64_t o = Access::Owner(h);
  if (o == 0 || o == common) return common;
  if (common != 0) mixed = true;
  return o;
}
}  // namespace

Handle Handle::List(const std::vector<Handle>& items) {
  uint64_t owner = 0;
  bool mixed = false;
  for (const Handle& h : items) owner = CommonOwner(owner, h, mixed);
  if (mixed) owner = 0;
  // A list that belongs to an interpreter counts against its memory budget.
  ChargeTo budget(owner ? TheBudgets().Find(owner) : CurrentAccount());
  std::vector<Value> values;
  values.reserve(items.size());
  for (const Handle& h : items) values.push_back(Access::V(h));
  return Access::Make(MakeList(std::move(values)), owner);
}

Handle Handle::Map(const std::vector<std::pair<std::string, Handle>>& entries) {
  uint64_t owner = 0;
  bool mixed = false;
  for (const auto& entry : entries) owner = CommonOwner(owner, entry.second, mixed);
  if (mixed) owner = 0;
  ChargeTo budget(owner ? TheBudgets().Find(owner) : CurrentAccount());
  Value m(new quelm::Map);
  for (const auto& [key, h] : entries) m.as<quelm::Map>()->table[key] = Access::V(h);
  return Access::Make(std::move(m), owner);
}

bool Handle::is_nil() const noexcept { return Access::V(*this).isNil(); }
std::string Handle::type() const { return std::string(TypeName(Access::V(*this))); }
std::string Handle::text() const { return ToString(Access::V(*this)); }
bool Handle::truth() const noexcept { return ValToBool(Access::V(*this)); }

std::optional<std::int64_t> Handle::integer() const noexcept {
  const Value& v = Access::V(*this);
  if (v.kind() == Kind::Int) return v.integer();
  if (v.kind() == Kind::Bool) return v.boolean() ? -1 : 0;
  return std::nullopt;
}

std::size_t Handle::size() const noexcept {
  const Value& v = Access::V(*this);
  if (v.kind() == Kind::List) return v.as<quelm::List>()->size();
  if (v.kind() == Kind::Map) return v.as<quelm::Map>()->table.size();
  return 0;
}

Handle Handle::at(std::size_t i) const {
  const Value& v = Access::V(*this);
  if (v.kind() != Kind::List || i >= v.as<quelm::List>()->size()) return Handle();
  return Access::Make(v.as<quelm::List>()->at(i), owner_);
}

Handle Handle::find(std::string_view key) const {
  const Value& v = Access::V(*this);
  if (v.kind() != Kind::Map) return Handle();
  const Table& t = v.as<quelm::Map>()->table;
  auto it = t.find(key);
  return it == t.end() ? Handle() : Access::Make(it->second, owner_);
}

std::vector<std::string> Handle::keys() const {
  std::vector<std::string> out;
  const Value& v = Access::V(*this);
  if (v.kind() != Kind::Map) return out;
  for (const auto& entry : v.as<quelm::Map>()->table) out.push_back(entry.first);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quelm
