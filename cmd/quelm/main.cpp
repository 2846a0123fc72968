// quelm [FILE...]: runs script files in one interpreter, or opens the prompt.
// The program is a host of the library like any other: it uses the public
// interface alone, with writers of its own for the standard streams.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "history.h"
#include "interrupt.h"
#include "prompt.h"
#include "quelm/quelm.h"
#include "readline_editor.h"

namespace quelm {
namespace {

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
// met it and sticks: every later write fails the same way (the interpreter's
// output sink throws, which fails the writing command with the message).
// Since whatever reports it (a script's rescuer, the runner's "error in ..."
// line) writes to the same dead output, the first failure is also told on
// standard error, unless it is a pipe whose reader has gone, which is how a
// reader that has read enough stops a writer.
class StdoutWriter {
 public:
  StdoutWriter() : tty_(isatty(STDOUT_FILENO) == 1) {}
  ~StdoutWriter() { (void)Flush(); }
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  // The output sink: throws std::runtime_error when the output has failed.
  void Write(std::string_view bytes) {
    if (err_) throw std::runtime_error(Message());
    buf_.append(bytes);
    if ((tty_ || buf_.size() >= kBufferSize) && !Flush()) throw std::runtime_error(Message());
  }

  // Writes out what is buffered; false when the output has failed. It makes
  // nothing, so it works when memory has run out.
  bool Flush() noexcept {
    if (!buf_.empty() && !err_) {
      err_ = WriteAll(STDOUT_FILENO, buf_);
      if (err_) TellFailure();
    }
    buf_.clear();
    return err_ == 0;
  }
  // Whether a write has failed (and been told).
  bool Failed() const { return err_ != 0; }
  // Writes the pieces after what is buffered, straight to the file: it
  // makes nothing, so it works when memory has run out.
  void WriteUnbuffered(std::initializer_list<std::string_view> pieces) noexcept {
    if (!Flush()) return;
    for (std::string_view piece : pieces) {
      err_ = WriteAll(STDOUT_FILENO, piece);
      if (err_) {
        TellFailure();
        return;
      }
    }
  }

 private:
  // Tells on standard error, once, that the output failed (a reader that
  // went away is not worth telling).
  void TellFailure() const noexcept {
    if (err_ == EPIPE) return;
    (void)WriteAll(STDERR_FILENO, "quelm: write standard output: ");
    (void)WriteAll(STDERR_FILENO, std::strerror(err_));
    (void)WriteAll(STDERR_FILENO, "\n");
  }
  std::string Message() const {
    return std::string("write standard output: ") + std::strerror(err_);
  }

  static constexpr size_t kBufferSize = 1 << 16;
  bool tty_;
  std::string buf_;
  int err_ = 0;  // the errno of the failed write, or 0
};

// Standard error, unbuffered, as the interpreter's diagnostics (`p`, the
// parser's notes, where failures came from). What standard output holds is
// written first, so that where both streams go to one place (a terminal,
// `>log 2>&1`) their lines keep the order in which they were made. Nothing
// is flushed while nothing goes to standard error.
void WriteDiagnostics(StdoutWriter& out, std::string_view bytes) {
  (void)out.Flush();
  if (int err = WriteAll(STDERR_FILENO, bytes))
    throw std::runtime_error(std::string("write standard error: ") + std::strerror(err));
}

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
  PlainEditor(Interpreter& interp, StdoutWriter& out, History& history)
      : interp_(interp), out_(out), history_(history) {}
  Status Prompt(std::string_view prompt, std::string& line, std::string& error) override {
    try {
      out_.Write(prompt);
    } catch (const std::runtime_error&) {
      // A failed output is told where it failed first.
    }
    (void)out_.Flush();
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
  void EntryStarted() override { StartInterrupting(interp_); }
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

  Interpreter& interp_;
  StdoutWriter& out_;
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
void RunPrompt(Interpreter& interp, StdoutWriter& out) {
  CatchEndingSignals(interp);
  std::string historyFile = historyName();
  History history;
  (void)history.LoadFile(historyFile);
  if (isatty(STDIN_FILENO) == 1) {
    {
      ReadlineEditor editor(interp, history, [&out] { (void)out.Flush(); });
      runLines(interp, editor);
    }
    saveHistory(interp, history, historyFile);
  } else {
    PlainEditor editor(interp, out, history);
    runLines(interp, editor);
    saveHistory(interp, history, historyFile);
  }
  (void)out.Flush();
  ReleaseEndingSignals();
  EndAsSignalled();
}

// The report of a failure that Print could not make for want of memory:
// the same line, written straight to standard output after what is
// buffered, which needs no memory.
void ReportPlainly(StdoutWriter& out, std::string_view file, std::string_view message) {
  out.WriteUnbuffered({"error in ", file, ": ", message, "\n"});
}

// Runs the files in order; each failure that reaches the top of one is
// reported on standard output, and where it came from on standard error,
// unless the report itself could not be written (the output has failed, and
// that is told once already).
void RunFiles(Interpreter& interp, StdoutWriter& out, int argc, char** argv) {
  const std::vector<std::string> words(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    Outcome o = interp.RunFile(argv[i], words);
    if (o.ok()) continue;
    if (interp.Print("error in ${1}: ${2}\n", {Handle::String(argv[i]), Handle::Error(o.error)})) {
      if (std::string trace = o.trace(); !trace.empty()) interp.WriteDiagnostics("quelm: " + trace);
    } else if (!out.Failed()) {
      ReportPlainly(out, argv[i], o.error);
    }
  }
}

// Told on standard error when the program gives up for want of memory.
constexpr std::string_view kOutOfMemory = "quelm: out of memory\n";

// Whether there is memory enough to start. Below this, the C++ runtime may
// not have had the room it keeps for throwing std::bad_alloc, so the first
// allocation that failed would abort the program instead of failing.
bool RoomToStart() {
  constexpr size_t kRoom = size_t{256} << 10;
  void* p = std::malloc(kRoom);
  if (!p) return false;
  std::free(p);
  return true;
}

struct Program {
  int argc;
  char** argv;
};

void Run(int argc, char** argv) {
  StdoutWriter out;
  // Memory can run out outside any one script as well (making the
  // interpreter, the data earlier scripts left behind, an endless prompt
  // line): what cannot be done for want of it is left undone, and the
  // program still ends normally.
  try {
    Interpreter interp;
    interp.SetOutput([&out](std::string_view bytes) { out.Write(bytes); });
    interp.SetDiagnostics([&out](std::string_view bytes) { WriteDiagnostics(out, bytes); });
    if (argc <= 1)
      RunPrompt(interp, out);
    else
      RunFiles(interp, out, argc, argv);
  } catch (const std::bad_alloc&) {
    (void)out.Flush();
    (void)WriteAll(STDERR_FILENO, kOutOfMemory);
  }
  (void)out.Flush();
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
  if (!quelm::RoomToStart()) {
    (void)quelm::WriteAll(STDERR_FILENO, quelm::kOutOfMemory);
    return 0;
  }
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
    quelm::Interpreter::ClaimStack(size_t{8} << 20);
    quelm::Run(argc, argv);
  }
  return 0;
}
