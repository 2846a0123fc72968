// Ctrl-C while an entry runs at the prompt: the entry fails with
// "interrupted" and the prompt goes on.
#pragma once

#include <signal.h>

namespace quelm {

class Env;

// From here until StopInterrupting, SIGINT asks `env` to stop the evaluation
// it is running instead of ending the process.
void StartInterrupting(Env& env);
// Puts back the SIGINT handling that was in force before.
void StopInterrupting();
// The signals that the prompt handles itself (SIGINT, SIGTSTP, SIGWINCH).
sigset_t PromptSignals();

}  // namespace quelm
