/* quelm: the quelm command language, embedded in a C program.
 *
 * The C face of the library, for C hosts and for any language with a C
 * foreign-function interface. It offers what <quelm/quelm.h> offers C++
 * hosts: a host makes an interpreter, gives it commands of its own, sets and
 * reads its global variables, runs script text or files and reads back how
 * each run ended. This header is C99 and can be included from C++ as well.
 *
 * Link with the static library (libquelm.a with the C++ runtime it needs:
 * `pkg-config --libs quelm`, CMake target quelm::quelm) or the shared one
 * (libquelm.so, `pkg-config --libs quelm-shared`, CMake target quelm::shared).
 *
 * Ownership:
 * - A quelm_interp, a quelm_value and a quelm_result that a function returns
 *   belong to the caller, who frees them with quelm_destroy, quelm_value_free
 *   and quelm_result_free. The free functions accept NULL.
 * - A `char *` that a function returns was allocated by the library and is
 *   freed with quelm_free. A `const char *` that a function returns is
 *   borrowed: it lives in the object it was read from and stays valid as the
 *   function's comment says (at least until that object is freed); copy it to
 *   keep it longer.
 * - Strings and values given to the library are copied or shared as needed:
 *   the caller keeps them and may free them as soon as the call returns.
 * - A value handle stays valid after its interpreter is destroyed.
 * - The quelm_call and the argument handles a command callback receives
 *   belong to the library and are valid only until the callback returns.
 *
 * Threads: an interpreter, and the values that come from it, are used by one
 * thread at a time (the thread may change between runs). Interpreters share
 * no state, so several can run side by side on different threads.
 * quelm_interrupt is the one function that is safe from any thread and from a
 * signal handler.
 *
 * Errors: no function of this header lets a C++ exception out, and none
 * aborts. A function that returns a pointer returns NULL when its arguments
 * are unusable (a NULL interpreter, a NULL text) or memory runs out. A
 * function that returns a quelm_status returns QUELM_FAILED for those; the
 * message is then quelm_last_error(interp). A run that runs out of memory
 * ends QUELM_FAILED with the message "out of memory".
 */
#ifndef QUELM_QUELM_C_H
#define QUELM_QUELM_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An interpreter: a global frame holding the builtin commands, true, false
 * and HELP, and whatever its scripts and its host define there. */
typedef struct quelm_interp quelm_interp;
/* A handle on one value of the language (none, a Bool, an Int, a String, a
 * List, a Map, a procedure, an Error, ...). Handles share the value, as the
 * language does: a List or Map that a script changes in place is seen
 * through every handle on it. */
typedef struct quelm_value quelm_value;
/* How a run or a call ended: its status, value, message and location. */
typedef struct quelm_result quelm_result;
/* What a command callback receives besides its arguments. */
typedef struct quelm_call quelm_call;

/* How a run, or a call, ended. Later versions may add values: treat an
 * unknown one as a failure. */
typedef enum quelm_status {
  QUELM_OK = 0,          /* ran to its end (or left through return or break) */
  QUELM_FAILED = 1,      /* a failure, a syntax error, or running out of memory */
  QUELM_INTERRUPTED = 2, /* stopped by quelm_interrupt */
  QUELM_STEP_LIMIT = 3   /* stopped by the bound of quelm_set_step_limit */
} quelm_status;

/* A place in script text: where a failure arose, or where a call it passed
 * through stands. Unknown parts are "" and 0: a failure that came from no
 * script text (a file that cannot be read, memory running out) has no
 * location. */
typedef struct quelm_location {
  const char* source; /* the file or chunk name; "" when unknown */
  uint32_t line;      /* from 1; 0 when unknown */
  uint32_t column;    /* in code points from 1; 0 when unknown */
} quelm_location;

/* A command of the host. `argv` holds the `argc` arguments, already evaluated
 * (a block arrives unevaluated). Returns 0 when the command succeeded, with
 * the value set by quelm_call_return (none if it set none), or non-zero to
 * make the command fail, with the message given to quelm_call_fail ("native
 * command failed" if none was given). The callback must not unwind through
 * the library (no longjmp, no C++ exception). It may run script text on the
 * interpreter (quelm_call_interp); such a nested run shares the step budget
 * and the interrupt of the run that called the command. It must not destroy
 * the interpreter. */
typedef int (*quelm_command_fn)(quelm_call* call, size_t argc, quelm_value* const* argv,
                                void* user);
/* Takes the `length` bytes an interpreter writes (not NUL-terminated, valid
 * during the call only). Returns 0, or non-zero to make the writing command
 * fail with "output failed". */
typedef int (*quelm_write_fn)(const char* bytes, size_t length, void* user);
/* Releases the user data of a command when the command is gone. */
typedef void (*quelm_free_fn)(void* user);

/* The library's version, as "MAJOR.MINOR.PATCH". A static string. */
const char* quelm_version(void);
/* Frees a string the library allocated; NULL is accepted. */
void quelm_free(void* text);

/* ---- Interpreters ------------------------------------------------------- */

/* A fresh interpreter; its output goes to standard output and its
 * diagnostics (the p command, the parser's notes) to standard error. NULL
 * when memory runs out. */
quelm_interp* quelm_create(void);
/* Destroys an interpreter; NULL is accepted. Never while it runs (not from
 * one of its callbacks). */
void quelm_destroy(quelm_interp* interp);
/* The message of the latest call on this interpreter that did not end
 * QUELM_OK (a run, a call, or a call that was given bad arguments); "" when
 * there was none. Valid until the next call on the interpreter. */
const char* quelm_last_error(const quelm_interp* interp);

/* ---- Running ------------------------------------------------------------ */

/* Parses and runs a NUL-terminated script text in the global frame. A line
 * feed is added at the end when the text does not end with one, as the
 * interactive prompt does. Returns how the run ended. When `result` is not
 * NULL, *result receives the run's result, to be freed with
 * quelm_result_free (it is never NULL, even when memory runs out). */
quelm_status quelm_run(quelm_interp* interp, const char* text, quelm_result** result);
/* As quelm_run, for `length` bytes of text (which may hold NUL bytes), with
 * the `argc` strings of `argv` bound as $1, $2, ..., argc and argv. */
quelm_status quelm_run_bytes(quelm_interp* interp, const char* text, size_t length, size_t argc,
                             const char* const* argv, quelm_result** result);
/* Reads a script file and runs it exactly as the quelm program does, with
 * the `argc` strings of `argv` bound as its arguments (argv may be NULL when
 * argc is 0). */
quelm_status quelm_run_file(quelm_interp* interp, const char* path, size_t argc,
                            const char* const* argv, quelm_result** result);
/* Calls the procedure or command bound to `name` with these arguments, as
 * the do command does; the arguments are handed over as by quelm_set. */
quelm_status quelm_invoke(quelm_interp* interp, const char* name, size_t argc,
                          const quelm_value* const* argv, quelm_result** result);
/* Asks the run in progress to stop soon with QUELM_INTERRUPTED; a request
 * made while nothing runs is dropped when the next run starts. Safe from any
 * thread and from a signal handler; NULL is accepted. A command callback
 * that does not return is not interrupted. */
void quelm_interrupt(quelm_interp* interp);
/* Bounds every later run or call to this many command evaluations; past it
 * the run stops with QUELM_STEP_LIMIT. 0 removes the bound. */
void quelm_set_step_limit(quelm_interp* interp, uint64_t steps);
/* Bounds the memory the interpreter's values may take to about this many
 * bytes; a run that needs more fails with the message "out of memory". 0
 * removes the bound. */
void quelm_set_memory_limit(quelm_interp* interp, uint64_t bytes);

/* ---- Results ------------------------------------------------------------ */

/* How the run ended; QUELM_FAILED for NULL. */
quelm_status quelm_result_status(const quelm_result* result);
/* The failure's message; "" when the run ended QUELM_OK. Valid while the
 * result lives. */
const char* quelm_result_error(const quelm_result* result);
/* Where the failure arose (see quelm_location): the statement that failed,
 * or where a syntax error was found. Its source is valid while the result
 * lives. */
quelm_location quelm_result_location(const quelm_result* result);
/* The number of procedure calls the failure left on its way out; 0 when the
 * run did not fail. */
size_t quelm_result_calls(const quelm_result* result);
/* Call i of those, innermost first: the procedure's name, and where the
 * statement making the call stands (unknown when a host made it). The name
 * and the source are valid while the result lives; NULL and an unknown
 * location for an i out of range. */
const char* quelm_result_call_name(const quelm_result* result, size_t i);
quelm_location quelm_result_call_location(const quelm_result* result, size_t i);
/* The value of the last statement (or what a top-level return carried), as
 * a new handle; none when the run did not end QUELM_OK. NULL when memory
 * runs out. */
quelm_value* quelm_result_value(const quelm_result* result);
/* The printed form of that value ("nil" when none). Valid while the result
 * lives. */
const char* quelm_result_text(quelm_result* result);
/* Frees a result; NULL is accepted. */
void quelm_result_free(quelm_result* result);

/* ---- Global variables ---------------------------------------------------- */

/* The value bound to `name` in the global frame, as a new handle; none when
 * unbound. */
quelm_value* quelm_get(quelm_interp* interp, const char* name);
/* Binds `name` in the global frame. A List, Map or text made by the host or
 * by another interpreter is copied in; a procedure, block or other code
 * value of another interpreter cannot move: that fails. */
quelm_status quelm_set(quelm_interp* interp, const char* name, const quelm_value* value);
/* The printed form of the value bound to `name`, NUL-terminated, to be freed
 * with quelm_free; NULL when unbound (or bound to none) or when memory runs
 * out. When `length` is not NULL it receives
 * the number of bytes (the text may hold NUL bytes). */
char* quelm_get_text(quelm_interp* interp, const char* name, size_t* length);
/* Stores in *out the number bound to `name` (an Int, or a Bool as -1 or 0)
 * and returns 1; returns 0, leaving *out alone, when it is unbound or holds
 * another kind of value. */
int quelm_get_int(quelm_interp* interp, const char* name, int64_t* out);
/* Binds `name` to a String of this NUL-terminated text. */
quelm_status quelm_set_text(quelm_interp* interp, const char* name, const char* text);
/* Binds `name` to an Int. */
quelm_status quelm_set_int(quelm_interp* interp, const char* name, int64_t n);
/* Binds `name` to a List of the `count` Strings of `items`. */
quelm_status quelm_set_list(quelm_interp* interp, const char* name, const char* const* items,
                            size_t count);

/* ---- Commands of the host ------------------------------------------------ */

/* Binds `name` in the global frame to a command of the host that calls `fn`
 * with `user`, and stores its help text (NULL for none) in HELP, what
 * `help name` shows. Replaces an earlier binding. `release`, when not NULL,
 * is called with `user` once nothing refers to the command any more: it was
 * replaced or its interpreter destroyed, and no value handle holds it. If
 * registering fails, `release` is called at once. */
quelm_status quelm_register(quelm_interp* interp, const char* name, quelm_command_fn fn, void* user,
                            quelm_free_fn release, const char* help);
/* The interpreter running the command. */
quelm_interp* quelm_call_interp(const quelm_call* call);
/* Records the message the command fails with, taken as it is (NULL gives
 * "native command failed"), and returns 1, so that a callback can end with
 * `return quelm_call_fail(call, "...");`. */
int quelm_call_fail(quelm_call* call, const char* message);
/* Makes `value` the command's value (it is shared, the caller keeps its
 * handle) and returns 0, so that a callback can end with `return
 * quelm_call_return(call, v);`. */
int quelm_call_return(quelm_call* call, const quelm_value* value);
/* Makes an Int the command's value; returns 0 (1 when memory runs out). */
int quelm_call_return_int(quelm_call* call, int64_t n);
/* Makes a String of this NUL-terminated text the command's value; returns 0
 * (1 when memory runs out). */
int quelm_call_return_text(quelm_call* call, const char* text);

/* ---- Output ------------------------------------------------------------- */

/* Sends what print and write produce to `fn` with `user`; a NULL fn
 * discards it. `user` must stay valid as long as the writer is in place. */
quelm_status quelm_set_output(quelm_interp* interp, quelm_write_fn fn, void* user);
/* Sends the diagnostics (the p command, the parser's notes) to `fn` with
 * `user`; a NULL fn discards them. */
quelm_status quelm_set_diagnostics(quelm_interp* interp, quelm_write_fn fn, void* user);

/* ---- Values ------------------------------------------------------------- */

/* New handles on new values, to be freed with quelm_value_free; NULL when
 * memory runs out (or a text, a key or an item is NULL). */
quelm_value* quelm_make_nil(void);
quelm_value* quelm_make_bool(int b);
quelm_value* quelm_make_int(int64_t n);
/* A String (a quoted string in a script) of a NUL-terminated text. */
quelm_value* quelm_make_string(const char* text);
/* A String of `length` bytes, which may hold NUL bytes. */
quelm_value* quelm_make_string_bytes(const char* text, size_t length);
/* A Word (a bare word in a script). */
quelm_value* quelm_make_word(const char* text);
/* A List of the `count` values of `items` (shared, not copied). */
quelm_value* quelm_make_list(const quelm_value* const* items, size_t count);
/* A Map of `count` entries, keys[i] to values[i]; a later entry with the
 * same key wins. */
quelm_value* quelm_make_map(const char* const* keys, const quelm_value* const* values,
                            size_t count);
/* Another handle on the same value. */
quelm_value* quelm_value_copy(const quelm_value* value);
/* Frees a handle; NULL is accepted. */
void quelm_value_free(quelm_value* value);

/* Whether the value is none (1) or not (0); 1 for NULL. */
int quelm_value_is_nil(const quelm_value* value);
/* The language's type name ("Int", "String", "List", ...), as typeof gives
 * it; "Unknown" for none. Valid until the handle is freed. NULL when memory
 * runs out. */
const char* quelm_value_type(quelm_value* value);
/* The printed form, as print shows it; "nil" for none. NUL-terminated; when
 * `length` is not NULL it receives the number of bytes. Valid until the next
 * quelm_value_text on the same handle or its free. NULL when memory runs
 * out. */
const char* quelm_value_text(quelm_value* value, size_t* length);
/* The truth of the value as while judges it: none, false, 0, an empty text
 * and an Error are false (0), anything else true (1). */
int quelm_value_truth(const quelm_value* value);
/* Stores in *out the number an integer argument would take from the value
 * (an Int, or a Bool as -1 or 0) and returns 1; returns 0 for other kinds. */
int quelm_value_int(const quelm_value* value, int64_t* out);
/* The number of elements of a List or entries of a Map; 0 otherwise. */
size_t quelm_value_size(const quelm_value* value);
/* Element i of a List, as a new handle; none when out of range or not a
 * List. */
quelm_value* quelm_value_at(const quelm_value* value, size_t i);
/* The value under a key of a Map, as a new handle; none when absent or not a
 * Map. */
quelm_value* quelm_value_find(const quelm_value* value, const char* key);
/* Key i of a Map in ascending byte order; NULL when out of range or not a
 * Map. The keys are read from the map at the first call on this handle and
 * again at every call with i == 0, so a loop from 0 sees the map as it is;
 * the text is valid until such a reading or the handle's free. */
const char* quelm_value_key(quelm_value* value, size_t i);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUELM_QUELM_C_H */
