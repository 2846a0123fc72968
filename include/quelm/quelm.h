// quelm: the quelm command language, embedded in a C++ program.
//
// A host makes an Interpreter, gives it commands of its own with Register,
// runs script text or files with Run and RunFile, and reads back the value a
// run ended with, or its failure. What scripts print goes to a sink the host
// chooses, so it can be captured. A run can be bounded by a number of steps
// and by the memory it may hold, and interrupted from another thread or a
// signal handler.
//
// This header is the whole public interface of the library; it needs C++17.
// Run, RunFile and Call do not throw std::bad_alloc: a run that runs out of
// memory fails with "out of memory" (Call throws std::invalid_argument for an
// argument that cannot move, as Set does). The functions that make or copy
// values (the Handle makers, Get, Set, Register) may throw std::bad_alloc.
//
// Threads. No object of this interface locks anything, so each one is used
// by one thread at a time; what may cross threads is this:
//  - Interpreters share no state: several run side by side on different
//    threads. One interpreter may move to another thread between calls.
//  - Interrupt is the one call that is safe from any thread, at any time,
//    and from a signal handler.
//  - A Handle shares its value with every copy of it and with the
//    interpreter it came from, through a count that is not atomic. So a
//    Handle, and every copy of it, belongs to the thread that uses its
//    interpreter, for interpreters' values, and to one thread at a time for
//    values the host made: copying, assigning or destroying copies of one
//    value on two threads at once is a data race, even when both threads
//    only read. To hand a value to another thread, hand over the Handle
//    itself (moved, with no copy left behind), or its text(); to give it to
//    an interpreter on another thread, have that thread Set it (the value is
//    copied into the interpreter then).
//  - An Outcome holds a Handle, and a NativeCall is valid only during the
//    command it was given to, on the thread running it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelm {

class Interpreter;
namespace detail {
struct Access;
}

// One value of the language (none, a Bool, an Int, a String, a List, a Map,
// a procedure, an Error, ...). Copies share the value, as the language does:
// a List or Map that a script changes in place is seen through every copy.
// The sharing is counted without atomics: copies of one Handle must not be
// made, assigned or destroyed on two threads at once (see Threads above).
class Handle {
 public:
  // None: the absence of a value, printed as "nil".
  Handle() noexcept;
  // Copies share the value.
  Handle(const Handle& other) noexcept;
  Handle(Handle&& other) noexcept;
  Handle& operator=(const Handle& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  ~Handle();

  // Makes a Bool.
  static Handle Bool(bool b);
  // Makes an Int.
  static Handle Int(std::int64_t n);
  // Makes a String (a quoted string in a script).
  static Handle String(std::string_view text);
  // Makes a Word (a bare word in a script).
  static Handle Word(std::string_view text);
  // Makes a List of these elements.
  static Handle List(const std::vector<Handle>& items);
  // Makes a Map of these entries (a later entry with the same key wins).
  static Handle Map(const std::vector<std::pair<std::string, Handle>>& entries);
  // Makes an Error with this message, as a failure of a script carries.
  static Handle Error(std::string_view message);

  // Whether this is none.
  bool is_nil() const noexcept;
  // The language's type name ("Int", "String", "List", ...), as typeof gives
  // it; "Unknown" for none.
  std::string type() const;
  // The printed form, as print shows it; "nil" for none.
  std::string text() const;
  // The truth of the value as while judges it: none, false, 0, an empty text
  // and an Error are false.
  bool truth() const noexcept;
  // The number an integer argument would take from this value: an Int, or a
  // Bool as -1 or 0; nothing for any other kind.
  std::optional<std::int64_t> integer() const noexcept;
  // The number of elements of a List or entries of a Map; 0 for other kinds.
  std::size_t size() const noexcept;
  // Element i of a List; none when out of range or not a List.
  Handle at(std::size_t i) const;
  // The value under a key of a Map; none when absent or not a Map.
  Handle find(std::string_view key) const;
  // The keys of a Map in ascending byte order; empty for other kinds.
  std::vector<std::string> keys() const;

 private:
  friend struct detail::Access;
  alignas(8) unsigned char storage_[16];
  std::uint64_t owner_ = 0;  // the interpreter the value lives in; 0 when the host made it
};

// What a native command receives when a script calls it.
class NativeCall {
 public:
  // The number of arguments.
  std::size_t size() const noexcept { return count_; }
  // Argument i, already evaluated (blocks arrive unevaluated); none past the end.
  Handle operator[](std::size_t i) const;
  // The interpreter running the command.
  Interpreter& interpreter() const noexcept { return interp_; }
  // Makes the command fail with this message, taken as it is; returns none,
  // so a command can end with `return call.Fail("...")`.
  Handle Fail(std::string_view message);

  NativeCall(const NativeCall&) = delete;
  NativeCall& operator=(const NativeCall&) = delete;

 private:
  friend struct detail::Access;
  NativeCall(Interpreter& interp, const void* args, std::size_t count)
      : interp_(interp), args_(args), count_(count) {}
  Interpreter& interp_;
  const void* args_;
  std::size_t count_;
  bool failed_ = false;
  std::string message_;
};

// A command of the host: gets the call, returns the command's value. A C++
// exception thrown here fails the command with the exception's what().
using NativeCommand = std::function<Handle(NativeCall& call)>;

// Takes the bytes an interpreter writes.
using Sink = std::function<void(std::string_view bytes)>;

// A place in script text.
struct Location {
  std::string source;        // the file name, or the chunk name given to Run; "" when unknown
  std::uint32_t line = 0;    // from 1; 0 when unknown
  std::uint32_t column = 0;  // in code points from 1; 0 when unknown
};

// How a run, or a call, ended.
struct Outcome {
  enum class Status {
    Ok,           // ran to its end (or left through return or break)
    Failed,       // a failure, or a syntax error, reached the top
    Interrupted,  // stopped by Interrupt
    StepLimit,    // stopped by the bound of SetStepLimit
  };
  Status status = Status::Ok;
  // The value of the last statement (or what a top-level return carried);
  // none when the run did not end Ok.
  Handle value;
  // The failure's message; empty when the run ended Ok.
  std::string error;
  // When the run Failed: where the failure arose (the statement that failed,
  // or where a syntax error was found), and each procedure call it left on
  // its way out, innermost first: the procedure's name and the statement
  // making the call. Unknown (empty) for failures that came from no script
  // text: a file that cannot be read, memory running out.
  struct Call {
    std::string procedure;
    Location at;
  };
  Location where;
  std::vector<Call> calls;

  // Whether the run ended Ok.
  bool ok() const noexcept { return status == Status::Ok; }
  // The printed form of value.
  std::string text() const { return value.text(); }
  // Where a failure came from, as lines for a log or standard error:
  // "error in SOURCE:LINE:COLUMN: MESSAGE", then "  in PROCEDURE called at
  // SOURCE:LINE:COLUMN" for each call (a place left out where unknown), each
  // line ending in a line feed. Empty when the run did not fail or the
  // failure has no location.
  std::string trace() const;
};

// What completing the word under a cursor gives: the text before the word,
// the names that complete it (sorted; never empty, the word itself when no
// name does), and the text after it.
struct Completions {
  std::string head;
  std::vector<std::string> completions;
  std::string tail;
};

// One interpreter: a global frame holding the builtin commands, true, false
// and HELP, and whatever its scripts and its host define there.
class Interpreter {
 public:
  // A fresh interpreter; its output goes to standard output and its
  // diagnostics (the p command, the parser's notes) to standard error.
  Interpreter();
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Parses and runs script text in the global frame, with `args` bound as the
  // Strings $1, $2, ..., argc and argv. A line feed is added at the end when
  // the text does not end with one, as the interactive prompt does. `chunk`
  // names the text in locations and notes.
  //
  // The text is parsed whole first. A parse that stops before the end of the
  // text (at a full stop after a word, a "#" after a command, a stray "}",
  // ...) runs what it read and ignores the rest, as the language says; that
  // rest is then told to the diagnostics in one line, before anything runs:
  // "quelm: CHUNK:LINE:COLUMN: the rest of the text is not run: REASON at
  // "TEXT"" (for RunFile, "... of the file ..."). A text that runs nothing
  // because it ends where a statement needs more is told the same way.
  Outcome Run(std::string_view script, const std::vector<std::string>& args = {},
              std::string_view chunk = "text");
  // Reads a script file and runs it exactly as the quelm program does; the
  // path is the source of its locations.
  Outcome RunFile(const std::string& path, const std::vector<std::string>& args = {});
  // Calls the procedure or command bound to `name` with these arguments, as
  // the do command does; the arguments are handed over as by Set.
  Outcome Call(std::string_view name, const std::vector<Handle>& args = {});
  // Runs one entry of an interactive prompt as the quelm program does: the
  // text (ending in a line feed) is parsed whole and run with no arguments,
  // and its value is echoed to the output as ">>VALUE" and a line feed
  // (">>nil" when there is none), whatever the outcome, unless it did not
  // parse. A parse that gives nothing fails with "No parse results"; a parse
  // that stops early is told to the diagnostics as by Run. Locations name
  // the text "entry".
  Outcome RunEntry(std::string_view entry);

  // Writes a message to the output as the interpreter writes its own:
  // `message` with ${1}, ${2}, ... (and $1, ...) replaced by the printed
  // forms of `values`, which stay bound as the global variables 1, 2, ...,
  // and other names by their values. False when the output failed.
  bool Print(std::string_view message, const std::vector<Handle>& values = {});
  // Writes lines to the diagnostics (see SetDiagnostics), on lines of their
  // own: a line feed goes first when what was written there last left a
  // line open (as the parser's note of a code point does).
  void WriteDiagnostics(std::string_view lines);
  // Completes the word around byte offset `cursor` of `line` (a word being
  // a run of letters, digits, "_", "/" and code points above U+0080) from
  // the names the interpreter's frames define.
  Completions Complete(std::string_view line, std::size_t cursor);
  // Gives the calling thread, now, the native stack it may use later, up to
  // `most` bytes, for a program whose main thread runs an interpreter: the
  // main thread's stack grows on demand, and growing can fail once the
  // address space is taken. Takes address space only, no memory. Call it
  // before making the interpreter.
  static void ClaimStack(std::size_t most);

  // Binds `name` in the global frame to a native command, and stores its help
  // text in HELP (what `help name` shows). Replaces an earlier binding.
  void Register(std::string_view name, NativeCommand command, std::string_view help);
  // The value bound to `name` in the global frame; none when unbound.
  Handle Get(std::string_view name);
  // Binds `name` in the global frame. A List, Map or text made by the host or
  // by another interpreter is copied in; a procedure, block or other code
  // value of another interpreter cannot move and throws std::invalid_argument.
  void Set(std::string_view name, const Handle& value);

  // Sends what print and write produce to `sink`; an empty sink discards it.
  void SetOutput(Sink sink);
  // Sends what print and write produce to a stream.
  void SetOutput(std::ostream& stream);
  // Sends the diagnostics (the p command, the parser's notes) to `sink`; an
  // empty sink discards them.
  void SetDiagnostics(Sink sink);
  // Sends the diagnostics to a stream.
  void SetDiagnostics(std::ostream& stream);

  // Bounds every later run or call to this many command evaluations; past it
  // the run stops with Status::StepLimit. 0 removes the bound.
  void SetStepLimit(std::uint64_t steps);
  // Bounds the memory the interpreter's values may hold, in bytes; 0 removes
  // the bound. An allocation that would pass it fails as an exhausted memory
  // does: the run ends with Status::Failed and the error "out of memory",
  // which no rescuer of the script catches, and what it made is freed as its
  // frames go. What counts: strings, lists, maps and every other value,
  // procedures and parsed code, and the variables of the frames, as the
  // allocators hand them out (within a few bytes for each block); from the
  // time the bound is first set, so not what the interpreter held before.
  // A printed form counts while it is made. What does not count: the other
  // buffers builtins use for a moment while they work (sorting, the text
  // being parsed), which can take a run briefly past the bound, the interned names, and the
  // interpreter's fixed overhead. Values the host holds in Handles still
  // count until their last Handle goes. Set and Register throw
  // std::bad_alloc when what they would bind does not fit. A bound set
  // while a run is in progress applies from the next run.
  void SetMemoryLimit(std::size_t bytes);
  // Asks the run in progress to stop with Status::Interrupted before its next
  // command (a builtin that works long on one command, such as a sort or the
  // printing of a large value, stops within a fraction of a second); a
  // request made while nothing runs is dropped when the next run starts. Safe
  // to call from any thread and from a signal handler. A native command that
  // does not return is not interrupted.
  void Interrupt() noexcept;

 private:
  friend struct detail::Access;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelm
