// Signals at the prompt. Ctrl-C while an entry runs: the entry fails with
// "interrupted" and the prompt goes on. SIGTERM, SIGHUP and SIGQUIT during a
// prompt session: the session ends in order (the entry running is stopped,
// the terminal put back, the history saved), and then the process ends by
// the same signal, so whoever sent it sees it in the exit status.
#pragma once

#include <signal.h>

namespace quelm {

class Interpreter;

// From here until StopInterrupting, SIGINT asks `interp` to stop the
// evaluation it is running instead of ending the process.
void StartInterrupting(Interpreter& interp);
// Puts back the SIGINT handling that was in force before.
void StopInterrupting();
// The signals that the prompt handles itself: SIGINT, SIGTSTP and SIGWINCH,
// and the ending signals.
sigset_t PromptSignals();
// Blocks the prompt's signals on the calling thread, leaving the mask that
// was in force in `outside`; returns the mask to wait for input with (that
// one, with the prompt's signals let through).
sigset_t BlockPromptSignals(sigset_t& outside);

// From here until ReleaseEndingSignals, SIGTERM, SIGHUP and SIGQUIT are only
// recorded, and stop what `interp` is running. One that the process was
// started with ignored stays ignored.
void CatchEndingSignals(Interpreter& interp);
// Puts back the handling those signals had before.
void ReleaseEndingSignals();
// The ending signal that came since CatchEndingSignals, or 0.
int EndingSignal();
// When an ending signal came, ends the process by it, with its default
// action; otherwise returns.
void EndAsSignalled();

}  // namespace quelm
