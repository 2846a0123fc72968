// The SIGINT handler in force while a prompt entry runs, and the handlers of
// the signals that end a prompt session.
#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "quelm/quelm.h"

namespace quelm {
namespace {

std::atomic<Interpreter*> interruptTarget{nullptr};
struct sigaction previous;
bool installed = false;

// Interpreter::Interrupt is safe in a signal handler.
void OnInterrupt(int) {
  if (Interpreter* in = interruptTarget.load(std::memory_order_relaxed)) in->Interrupt();
}

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
std::atomic<Interpreter*> endingTarget{nullptr};
volatile sig_atomic_t endingSignal = 0;
struct sigaction previousEnding[sizeof kEndingSignals / sizeof kEndingSignals[0]];
bool endingCaught[sizeof kEndingSignals / sizeof kEndingSignals[0]];

// The first one counts; a second one (the user insisting) changes nothing
// until the session has been saved.
void OnEnding(int sig) {
  if (endingSignal == 0) endingSignal = sig;
  if (Interpreter* in = endingTarget.load(std::memory_order_relaxed)) in->Interrupt();
}

}  // namespace

void CatchEndingSignals(Interpreter& interp) {
  endingTarget.store(&interp, std::memory_order_relaxed);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    endingCaught[i] = false;
    struct sigaction old {};
    if (sigaction(kEndingSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnEnding;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    // No SA_RESTART: a wait for input must end when one comes.
    action.sa_flags = 0;
    endingCaught[i] = sigaction(kEndingSignals[i], &action, &previousEnding[i]) == 0;
  }
}

void ReleaseEndingSignals() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (endingCaught[i]) (void)sigaction(kEndingSignals[i], &previousEnding[i], nullptr);
    endingCaught[i] = false;
  }
  endingTarget.store(nullptr, std::memory_order_relaxed);
}

int EndingSignal() { return endingSignal; }

void EndAsSignalled() {
  int sig = endingSignal;
  if (sig == 0) return;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  (void)sigaction(sig, &standard, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(sig);
  _exit(128 + sig);  // only if the signal could not end the process
}

void StartInterrupting(Interpreter& interp) {
  if (installed) return;
  interruptTarget.store(&interp, std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // The entry's own system calls (writes to the terminal) just go on.
  action.sa_flags = SA_RESTART;
  installed = sigaction(SIGINT, &action, &previous) == 0;
}

void StopInterrupting() {
  if (!installed) return;
  (void)sigaction(SIGINT, &previous, nullptr);
  installed = false;
  interruptTarget.store(nullptr, std::memory_order_relaxed);
}

sigset_t PromptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGWINCH);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

sigset_t BlockPromptSignals(sigset_t& outside) {
  sigset_t watched = PromptSignals();
  (void)pthread_sigmask(SIG_BLOCK, &watched, &outside);
  sigset_t waiting = outside;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&watched, sig) == 1) sigdelset(&waiting, sig);
  return waiting;
}

}  // namespace quelm
