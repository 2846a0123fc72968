// The terminal line editor on GNU readline's callback interface.
//
// Plain readline() goes on editing after Ctrl-C, so the prompt waits in
// pselect() itself and feeds readline one key at a time. Readline's own
// signal handling is off: the signals that matter at the prompt (SIGINT,
// SIGTSTP, SIGWINCH, and SIGTERM, SIGHUP and SIGQUIT that end the session)
// only set flags, are blocked except during the wait so none slips in
// between a look at the flags and the wait, and are acted on in the loop.
// SIGINT and SIGTSTP have those handlers only while a prompt is open; while
// an entry runs, Ctrl-C interrupts the entry instead.
#include "readline_editor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

// readline's headers need <cstdio> first.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <readline/history.h>
#include <readline/readline.h>

#include "history.h"
#include "interrupt.h"
#include "quelm/quelm.h"

namespace quelm {
namespace {

ReadlineEditor* editor = nullptr;

volatile sig_atomic_t sigintSeen = 0;
volatile sig_atomic_t sigtstpSeen = 0;
volatile sig_atomic_t sigwinchSeen = 0;

void OnSignal(int sig) {
  if (sig == SIGINT)
    sigintSeen = 1;
  else if (sig == SIGTSTP)
    sigtstpSeen = 1;
  else if (sig == SIGWINCH)
    sigwinchSeen = 1;
}

struct sigaction previousWinch;

// Everything but the characters of a word (ASCII letters, digits, "_", "/";
// bytes from 0x80 on), so that readline's idea of the word's start is never
// after ours.
const char* WordBreaks() {
  static const std::string breaks = [] {
    std::string s;
    for (int c = 1; c < 0x80; ++c) {
      bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '/';
      if (!word) s += static_cast<char>(c);
    }
    return s;
  }();
  return breaks.c_str();
}

void Install(int sig, struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait must end when the signal comes.
  action.sa_flags = 0;
  (void)sigaction(sig, &action, old);
}

char* Copy(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void Newline() {
  std::fputs("\n", rl_outstream);
  std::fflush(rl_outstream);
}

}  // namespace

ReadlineEditor::ReadlineEditor(Interpreter& interp, History& history, std::function<void()> flush)
    : interp_(interp), history_(history), flush_(std::move(flush)) {
  editor = this;
  rl_readline_name = "quelm";  // for "$if quelm" in ~/.inputrc
  rl_instream = stdin;
  rl_outstream = stdout;
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  rl_change_environment = 0;
  rl_getc_function = ReadByte;
  (void)rl_initialize();
  // Pasted lines must run one by one as if typed, not arrive as one line.
  (void)rl_variable_bind("enable-bracketed-paste", "off");
  rl_attempted_completion_function = OnComplete;
  rl_completer_word_break_characters = WordBreaks();
  // Quotes are plain word breaks: readline must not close one after a
  // completion that follows it.
  rl_completer_quote_characters = nullptr;
  rl_basic_quote_characters = "";
  rl_sort_completion_matches = 0;  // the names come sorted already
  rl_ignore_completion_duplicates = 0;

  using_history();
  stifle_history(static_cast<int>(kHistoryMax));
  for (const std::string& e : history_.Entries()) add_history(e.c_str());

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGWINCH, &action, &previousWinch);
}

ReadlineEditor::~ReadlineEditor() {
  StopInterrupting();
  rl_callback_handler_remove();  // also puts the terminal back as it was
  (void)sigaction(SIGWINCH, &previousWinch, nullptr);
  clear_history();
  editor = nullptr;
}

LineEditor::Status ReadlineEditor::Prompt(std::string_view prompt, std::string& line,
                                          std::string& error) {
  if (flush_) flush_();
  sigset_t outside;
  sigset_t waiting = BlockPromptSignals(outside);
  struct sigaction oldInt, oldTstp;
  sigintSeen = 0;
  sigtstpSeen = 0;
  Install(SIGINT, &oldInt);
  Install(SIGTSTP, &oldTstp);

  if (sigwinchSeen) {
    sigwinchSeen = 0;
    rl_reset_screen_size();
  }
  done_ = false;
  eof_ = false;
  readError_ = 0;
  line_.clear();
  std::string text(prompt);
  rl_callback_handler_install(text.c_str(), OnLine);

  Status status;
  for (;;) {
    if (sigintSeen || EndingSignal() != 0) {
      // Ctrl-C, or a signal that ends the session: drop the line being
      // edited and put the terminal back.
      rl_free_line_state();
      rl_callback_sigcleanup();
      rl_cleanup_after_signal();
      rl_callback_handler_remove();
      Newline();
      status = sigintSeen ? Status::Aborted : Status::Ending;
      break;
    }
    if (sigtstpSeen) {
      Suspend();
      continue;
    }
    if (sigwinchSeen) {
      sigwinchSeen = 0;
      rl_resize_terminal();
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fileno(rl_instream), &readable);
    int n = pselect(fileno(rl_instream) + 1, &readable, nullptr, nullptr, nullptr, &waiting);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("select standard input: ") + std::strerror(errno);
      rl_callback_handler_remove();
      Newline();
      status = Status::Failed;
      break;
    }
    rl_callback_read_char();
    if (!done_) continue;
    std::fflush(rl_outstream);
    if (readError_ != 0) {
      error = std::string("read standard input: ") + std::strerror(readError_);
      Newline();
      status = Status::Failed;
    } else if (eof_) {
      Newline();  // the program's end starts on a line of its own
      status = Status::Eof;
    } else {
      line = std::move(line_);
      status = Status::Line;
    }
    break;
  }

  (void)sigaction(SIGINT, &oldInt, nullptr);
  (void)sigaction(SIGTSTP, &oldTstp, nullptr);
  (void)pthread_sigmask(SIG_SETMASK, &outside, nullptr);
  return status;
}

void ReadlineEditor::AddHistory(std::string_view line) {
  if (history_.Add(line)) add_history(std::string(line).c_str());
}

void ReadlineEditor::EntryStarted() { StartInterrupting(interp_); }

void ReadlineEditor::EntryEnded() { StopInterrupting(); }

// Ctrl-Z at the prompt: stop with the terminal as it was, and take up the
// line again when continued.
void ReadlineEditor::Suspend() {
  sigtstpSeen = 0;
  rl_echo_signal_char(SIGTSTP);
  rl_cleanup_after_signal();
  struct sigaction ours, standard{};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  (void)sigaction(SIGTSTP, &standard, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  (void)raise(SIGTSTP);  // pending until unblocked just below
  (void)pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  (void)pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  (void)sigaction(SIGTSTP, &ours, nullptr);
  rl_reset_after_signal();
  (void)rl_forced_update_display();
}

void ReadlineEditor::OnLine(char* line) {
  editor->done_ = true;
  if (line) {
    editor->line_ = line;
    std::free(line);
  } else {
    editor->eof_ = true;
  }
  // Readline must not show the prompt again before the entry has run.
  rl_callback_handler_remove();
}

int ReadlineEditor::ReadByte(FILE* in) {
  unsigned char c;
  for (;;) {
    ssize_t n = ::read(fileno(in), &c, 1);
    if (n == 1) return c;
    if (n == 0) return EOF;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Someone left the terminal non-blocking: wait as a terminal should.
      int flags = fcntl(fileno(in), F_GETFL);
      if (flags >= 0 && (flags & O_NONBLOCK) &&
          fcntl(fileno(in), F_SETFL, flags & ~O_NONBLOCK) == 0)
        continue;
    }
    editor->readError_ = errno;
    return RL_ISSTATE(RL_STATE_READCMD) ? READERR : EOF;
  }
}

char** ReadlineEditor::OnComplete(const char*, int start, int) {
  rl_attempted_completion_over = 1;  // never fall back to file names
  rl_completion_append_character = '\0';
  rl_completion_suppress_append = 1;
  rl_completion_suppress_quote = 1;
  std::string line(rl_line_buffer, static_cast<size_t>(rl_end));
  size_t pos = static_cast<size_t>(rl_point);
  Completions c = editor->interp_.Complete(line, pos);
  std::vector<std::string> matches = EditorMatches(c, line, static_cast<size_t>(start));
  // Readline replaces the text up to the cursor; the rest of the word goes
  // first so that a completion takes the whole word's place. A request only
  // to list the completions ('?') leaves the line alone.
  size_t wordEnd = line.size() - c.tail.size();
  if (rl_completion_type != '?' && wordEnd > pos)
    (void)rl_delete_text(rl_point, static_cast<int>(wordEnd));
  auto** out = static_cast<char**>(std::calloc(matches.size() + 1, sizeof(char*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < matches.size(); ++i) out[i] = Copy(matches[i]);
  return out;
}

}  // namespace quelm
