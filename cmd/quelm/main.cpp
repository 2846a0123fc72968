// quelm [FILE...]: runs script files in one environment, or opens the prompt.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "builtin.h"
#include "environment.h"
#include "history.h"
#include "interrupt.h"
#include "parse.h"
#include "prompt.h"
#include "readline_editor.h"
#include "support.h"

namespace quelm {
namespace {

std::string SystemError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

// Writes all of `bytes` to `fd`; the errno of a failure, or 0.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Standard output, buffered. A failed write is reported once to the write that
// met it and sticks: every later write fails the same way. Since whatever
// reports it (a script's rescuer, the runner's "error in ..." line) writes to
// the same dead output, the first failure is also told on standard error,
// unless it is a pipe whose reader has gone, which is how a reader that has
// read enough stops a writer.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd), tty_(isatty(fd) == 1) {}
  ~FdWriter() override { (void)Flush(nullptr); }

  int64_t Write(std::string_view bytes, Value* failure) override {
    if (!error_.empty()) {
      *failure = ErrorFromError(&error_);
      return 0;
    }
    buf_.append(bytes);
    if (tty_ || buf_.size() >= kBufferSize) {
      if (!Flush(failure)) return 0;
    }
    return static_cast<int64_t>(bytes.size());
  }

  bool Flush(Value* failure) {
    if (!buf_.empty() && error_.empty()) {
      int err = WriteAll(fd_, buf_);
      if (err) {
        error_ = std::string("write standard output: ") + std::strerror(err);
        if (err != EPIPE) (void)WriteAll(STDERR_FILENO, "quelm: " + error_ + "\n");
      }
    }
    buf_.clear();
    if (!error_.empty()) {
      if (failure) *failure = ErrorFromError(&error_);
      return false;
    }
    return true;
  }

 private:
  static constexpr size_t kBufferSize = 1 << 16;
  int fd_;
  bool tty_;
  std::string buf_;
  std::string error_;
};

// Standard error, unbuffered, as the environment's diagnostic writer (`p`,
// the parser's diagnostics). What standard output holds is written first, so
// that where both streams go to one place (a terminal, `>log 2>&1`) their
// lines keep the order in which they were made. Nothing is flushed while
// nothing goes to standard error.
class DiagnosticWriter final : public Writer {
 public:
  explicit DiagnosticWriter(FdWriter& out) : out_(out) {}
  int64_t Write(std::string_view bytes, Value* failure) override {
    (void)out_.Flush(nullptr);
    int err = WriteAll(STDERR_FILENO, bytes);
    if (!err) return static_cast<int64_t>(bytes.size());
    std::string e = std::string("write standard error: ") + std::strerror(err);
    *failure = ErrorFromError(&e);
    return 0;
  }

 private:
  FdWriter& out_;
};

// Reads plain lines from standard input (when it is not a terminal): the
// prompt is still printed, the input is not echoed. It waits for input as
// the terminal's editor does, with the prompt's signals let in only during
// the wait, so that a signal ending the session is never missed.
// A SIGINT that came while the plain prompt waited for input.
std::atomic<bool> interruptedWhileWaiting{false};
void OnInterruptWhileWaiting(int) {
  interruptedWhileWaiting.store(true, std::memory_order_relaxed);
}

class PlainEditor final : public LineEditor {
 public:
  PlainEditor(Env& env, FdWriter& out, History& history)
      : env_(env), out_(out), history_(history) {}
  Status Prompt(std::string_view prompt, std::string& line, std::string& error) override {
    Value ignored;
    (void)out_.Write(prompt, &ignored);
    (void)out_.Flush(nullptr);
    line.clear();
    bool any = false;
    for (;;) {
      size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        line.append(buf_, pos_, nl - pos_);
        pos_ = nl + 1;
        return Status::Line;
      }
      any = any || pos_ < buf_.size();
      line.append(buf_, pos_, std::string::npos);
      buf_.clear();
      pos_ = 0;
      if (eof_) return any ? Status::Line : Status::Eof;
      switch (Fill(error)) {
        case Filled::Ok: break;
        case Filled::Ending: return Status::Ending;
        case Filled::Aborted: return Status::Aborted;
        case Filled::Failed: return Status::Failed;
      }
    }
  }
  void AddHistory(std::string_view line) override { (void)history_.Add(line); }
  void EntryStarted() override { StartInterrupting(env_); }
  void EntryEnded() override { StopInterrupting(); }

 private:
  enum class Filled { Ok, Ending, Aborted, Failed };

  // Waits for input and reads what there is into the empty buffer; at the
  // end of the input, sets eof_. A SIGINT while it waits aborts the prompt,
  // as Ctrl-C does on a terminal, so the session still ends in order (unless
  // the program was started with SIGINT ignored).
  Filled Fill(std::string& error) {
    sigset_t outside;
    sigset_t waiting = BlockPromptSignals(outside);
    struct sigaction onInterrupt {};
    struct sigaction before {};
    onInterrupt.sa_handler = OnInterruptWhileWaiting;
    sigemptyset(&onInterrupt.sa_mask);
    bool caught = sigaction(SIGINT, &onInterrupt, &before) == 0;
    if (caught && before.sa_handler == SIG_IGN) {
      (void)sigaction(SIGINT, &before, nullptr);
      caught = false;
    }
    interruptedWhileWaiting.store(false, std::memory_order_relaxed);
    Filled filled = Filled::Ok;
    for (;;) {
      if (EndingSignal() != 0) {
        filled = Filled::Ending;
        break;
      }
      if (interruptedWhileWaiting.load(std::memory_order_relaxed)) {
        filled = Filled::Aborted;
        break;
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(STDIN_FILENO, &readable);
      int n = pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &waiting);
      if (n < 0 && errno == EINTR) continue;
      char chunk[4096];
      ssize_t got = n < 0 ? -1 : ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        error = std::string("read standard input: ") + std::strerror(errno);
        filled = Filled::Failed;
      } else if (got == 0) {
        eof_ = true;
      } else {
        buf_.assign(chunk, static_cast<size_t>(got));
      }
      break;
    }
    if (caught) (void)sigaction(SIGINT, &before, nullptr);
    (void)pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    return filled;
  }

  Env& env_;
  FdWriter& out_;
  History& history_;
  std::string buf_;  // input read but not yet taken, from pos_ on
  size_t pos_ = 0;
  bool eof_ = false;
};

// The prompt, on the terminal's line editor or on plain input. The history
// file is read here only: a run with files never uses the history, so not
// reading it then changes nothing but the time it takes to start. A signal
// that ends the session ends it as the end of input does, and then the
// process, once the terminal is put back and the history saved.
void RunPrompt(Env& env, FdWriter& out) {
  CatchEndingSignals(env);
  std::string historyFile = historyName();
  History history;
  (void)history.LoadFile(historyFile);
  if (isatty(STDIN_FILENO) == 1) {
    {
      ReadlineEditor editor(env, history, [&out] { (void)out.Flush(nullptr); });
      runLines(env, editor);
    }
    saveHistory(env, history, historyFile);
  } else {
    PlainEditor editor(env, out, history);
    runLines(env, editor);
    saveHistory(env, history, historyFile);
  }
  (void)out.Flush(nullptr);
  ReleaseEndingSignals();
  EndAsSignalled();
}

// The statements of a script file, made one by one as they are run.
class FileStatements final : public StatementSource {
 public:
  explicit FileStatements(ScriptReader& reader) : reader_(reader) {}
  Value Next() override { return reader_.Next(); }
  const SourceMap* Where() const override { return reader_.Where(); }

 private:
  ScriptReader& reader_;
};

Value runFile(Env& env, const std::string& name, ArgSpan scriptArgs) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string e = SystemError("open", name, errno);
    return ErrorFromError(&e);
  }
  // A script that exhausts the memory, in any step from reading it to running
  // it, ends with "out of memory"; the files after it still run.
  // The text is kept while the script runs.
  std::string text;
  try {
    if (!ReadAll(fd, text)) {
      std::string e = SystemError("read", name, errno);
      ::close(fd);
      return ErrorFromError(&e);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return env.RecoverFromOutOfMemory();
  }
  ::close(fd);
  // The whole text is checked before any of it runs; then each top-level
  // statement is parsed when it is reached, and its tree dropped once it has
  // run, unless something it made still refers to it.
  try {
    std::string diagnostics;
    auto unit = std::make_shared<const std::string>(name);
    ScriptReader reader(env.syms, text, &diagnostics, unit);
    ParseResult checked = reader.Check();
    if (std::string stop = DescribeStop(text, checked.stop, "file"); !stop.empty())
      diagnostics += "quelm: " + name + ":" + stop + "\n";
    // The code point the parser may have written ends its line where the
    // failure's position follows it.
    if (!checked.error.isNil() && !diagnostics.empty() && diagnostics.back() != '\n')
      diagnostics += '\n';
    if (!diagnostics.empty()) {
      Value ignored;
      if (env.Err)
        (void)env.Err->Write(diagnostics, &ignored);
      else
        (void)WriteAll(STDERR_FILENO, diagnostics);
    }
    if (!checked.error.isNil()) {
      TraceSyntaxError(env, checked.error, unit, PositionIn(text, checked.stop.at));
      return checked.error;
    }
    if (checked.value.isNil()) return ErrorFromString("Parse result is empty.");
    FileStatements statements(reader);
    Result r = EvalStatements(env, statements, scriptArgs);
    if (r.effect.flow == FailFlow) return r.effect.value;
  } catch (const std::bad_alloc&) {
    text = std::string();
    return env.RecoverFromOutOfMemory();
  }
  return Value();
}

struct Program {
  int argc;
  char** argv;
};

void Run(int argc, char** argv) {
  FdWriter out(STDOUT_FILENO);
  DiagnosticWriter err(out);
  Env env;
  env.Out = &out;
  env.Err = &err;
  (void)env.Push();
  // Memory can run out outside any one script as well (the data earlier
  // scripts left behind, an endless prompt line): what cannot be done for
  // want of it is left undone, and the program still ends normally.
  try {
    RegisterBuiltins(env);
    RegisterTuringCompleteBuiltins(env);
    if (argc <= 1) {
      RunPrompt(env, out);
    } else {
      std::vector<Value> words;
      for (int i = 0; i < argc; ++i) words.push_back(MakeString(argv[i]));
      for (int i = 1; i < argc; ++i) {
        env.RefillReserve();
        Value err = runFile(env, argv[i], ArgSpan(words));
        if (err.isNil()) continue;
        try {
          // Where it came from, unless the report itself could not be
          // written: the output has failed, and that is told once already.
          Value unwritten;
          (void)env.Printi("error in ${1}: ${2}\n", {words[static_cast<size_t>(i)], err},
                           &unwritten);
          if (unwritten.isNil()) ReportTrace(env, err);
          env.trace.Clear();
        } catch (const std::bad_alloc&) {
          (void)env.RecoverFromOutOfMemory();
        }
      }
    }
  } catch (const std::bad_alloc&) {
    (void)env.RecoverFromOutOfMemory();
  }
  (void)out.Flush(nullptr);
}

void* RunThread(void* arg) {
  auto* p = static_cast<Program*>(arg);
  // At the prompt the thread was created with them blocked (see main), so
  // none can have reached it before it is ready for them.
  if (p->argc <= 1) {
    sigset_t prompt = PromptSignals();
    (void)pthread_sigmask(SIG_UNBLOCK, &prompt, nullptr);
  }
  Run(p->argc, p->argv);
  return nullptr;
}

}  // namespace
}  // namespace quelm

int main(int argc, char** argv) {
  // A closed output pipe must be a write failure, not a killing signal.
  signal(SIGPIPE, SIG_IGN);
  // The interpreter runs on a thread with a large stack, so that the frame
  // limits, not the native stack, decide how deep a script may go.
  quelm::Program program{argc, argv};
  // At the prompt, block the prompt's signals here, before the thread is
  // created with this mask; the thread unblocks them for itself. Scripts run
  // from files keep every signal as it was.
  bool prompt = argc <= 1;
  sigset_t promptSignals = quelm::PromptSignals();
  sigset_t before;
  if (prompt) (void)pthread_sigmask(SIG_BLOCK, &promptSignals, &before);
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, size_t{512} << 20) == 0 &&
      pthread_create(&thread, &attr, quelm::RunThread, &program) == 0) {
    pthread_join(thread, nullptr);
  } else {
    if (prompt) (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // On the main thread's own stack: claimed now, while the address space
    // that the large thread could not have is still there to take it.
    quelm::ClaimThisThreadStack(size_t{8} << 20);
    quelm::Run(argc, argv);
  }
  return 0;
}
