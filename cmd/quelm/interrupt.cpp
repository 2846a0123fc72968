// The SIGINT handler in force while a prompt entry runs.
#include "interrupt.h"

#include <signal.h>

#include <atomic>

#include "environment.h"

namespace quelm {
namespace {

std::atomic<Env*> interruptTarget{nullptr};
struct sigaction previous;
bool installed = false;

// Only an atomic store: Env::Interrupt is safe in a signal handler.
void OnInterrupt(int) {
  if (Env* env = interruptTarget.load(std::memory_order_relaxed)) env->Interrupt();
}

}  // namespace

void StartInterrupting(Env& env) {
  if (installed) return;
  interruptTarget.store(&env, std::memory_order_relaxed);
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
  return set;
}

}  // namespace quelm
