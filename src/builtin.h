// The builtin commands: registering them into an environment's global frame.
#pragma once

namespace quelm {

class Env;

// Binds `true`, `false` and every builtin except `while`, with its help text.
void RegisterBuiltins(Env& env);
// Binds the looping command `while`.
void RegisterTuringCompleteBuiltins(Env& env);

}  // namespace quelm
