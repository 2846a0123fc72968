// quelm [FILE...]: runs script files in one environment, or opens the prompt.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "builtin.h"
#include "environment.h"
#include "parse.h"
#include "prompt.h"

namespace quelm {
namespace {

std::string SystemError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

// Standard output, buffered. A failed write is reported once to the write that
// met it and sticks: every later write fails the same way.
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
    size_t done = 0;
    while (done < buf_.size() && error_.empty()) {
      ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error_ = std::string("write standard output: ") + std::strerror(n < 0 ? errno : EIO);
      else done += static_cast<size_t>(n);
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

// Reads plain lines from standard input (when it is not a terminal).
class PlainEditor final : public LineEditor {
 public:
  explicit PlainEditor(FdWriter& out) : out_(out) {}
  Status Prompt(std::string_view prompt, std::string& line, std::string& error) override {
    Value ignored;
    (void)out_.Write(prompt, &ignored);
    (void)out_.Flush(nullptr);
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF) {
      any = true;
      if (c == '\n') return Status::Line;
      line += static_cast<char>(c);
    }
    if (std::ferror(stdin)) {
      error = std::string("read standard input: ") + std::strerror(errno);
      std::clearerr(stdin);
      return Status::Failed;
    }
    return any ? Status::Line : Status::Eof;
  }
  void AddHistory(std::string_view) override {}

 private:
  FdWriter& out_;
};

Value runFile(Env& env, const std::string& name, ArgSpan scriptArgs) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string e = SystemError("open", name, errno);
    return ErrorFromError(&e);
  }
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string e = SystemError("read", name, errno);
      ::close(fd);
      return ErrorFromError(&e);
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  ParseResult parsed = Parse(env.syms, text);
  text = std::string();
  if (!parsed.error.isNil()) return parsed.error;
  if (parsed.value.isNil()) return ErrorFromString("Parse result is empty.");
  Result r = Eval(env, parsed.value, scriptArgs);
  if (r.effect.flow == FailFlow) return r.effect.value;
  return Value();
}

struct Program {
  int argc;
  char** argv;
};

void Run(int argc, char** argv) {
  FdWriter out(STDOUT_FILENO);
  Env env;
  env.Out = &out;
  (void)env.Push();
  RegisterBuiltins(env);
  RegisterTuringCompleteBuiltins(env);
  if (argc <= 1) {
    PlainEditor editor(out);
    runLines(env, editor);
  } else {
    std::vector<Value> words;
    for (int i = 0; i < argc; ++i) words.push_back(MakeString(argv[i]));
    for (int i = 1; i < argc; ++i) {
      Value err = runFile(env, argv[i], ArgSpan(words));
      if (!err.isNil()) (void)env.Printi("error in ${1}: ${2}\n", {words[static_cast<size_t>(i)], err});
    }
  }
  (void)out.Flush(nullptr);
}

void* RunThread(void* arg) {
  auto* p = static_cast<Program*>(arg);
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
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, size_t{512} << 20) == 0 &&
      pthread_create(&thread, &attr, quelm::RunThread, &program) == 0) {
    pthread_join(thread, nullptr);
  } else {
    quelm::Run(argc, argv);
  }
  return 0;
}
