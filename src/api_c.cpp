// The C interface (include/quelm/quelm_c.h) over the C++ one
// (include/quelm/quelm.h), and nothing else of the library.
//
// Every function catches whatever the C++ side throws: running out of memory
// becomes a failed run with the message "out of memory", or a NULL return;
// any other exception becomes a failure with its message. The one object
// this layer hands out without allocating is the result that reports running
// out of memory, so that a run always has a result to give.
#include "quelm/quelm_c.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelm/quelm.h"

#ifndef QUELM_VERSION_STRING
#error "QUELM_VERSION_STRING must be defined by the build"
#endif

// Holds one C++ interpreter and the text of the latest failure this layer recorded for it. A call
// that succeeds leaves lastError as it was, so the text means something only right after a call
// has reported a failure.
struct quelm_interp {
  quelm::Interpreter cpp;
  std::string lastError;
};

// A box that owns one Handle and also the strings its accessors lend out as `const char*`. Such a
// pointer lasts until the box is destroyed or the accessor refills the string behind it.
struct quelm_value {
  explicit quelm_value(quelm::Handle h) noexcept : handle(std::move(h)) {}
  quelm::Handle handle;
  // What the accessors that give borrowed strings hand out.
  std::string text, type;
  std::vector<std::string> keys;
  // Tells a snapshot of zero keys from one that has not been taken yet.
  bool keysRead = false;
};

struct quelm_result {
  quelm_status status = QUELM_OK;
  std::string error;
  quelm::Handle value;
  quelm_location location{"", 0, 0};
  std::string source;                       // what location.source points into, when known
  std::vector<quelm::Outcome::Call> calls;  // the failure's way out, innermost first
  std::string text;
  bool textReady = false;
  bool permanent = false;  // a static result, never freed
};

// The state of one invocation of a host command. It lives on the stack of the lambda in
// quelm_register, so the host function may use the pointer only until it returns.
struct quelm_call {
  quelm_interp* interp;
  quelm::Handle value;
  std::string message;
  // Separates an empty message the host gave on purpose from no message at all, which gets the
  // standard text.
  bool messageGiven = false;
};

namespace {

constexpr const char* kOutOfMemory = "out of memory";

// The result of a run that ran out of memory before it could have its own.
quelm_result& OutOfMemoryResult() {
  // Built on first use and then shared by whoever needs it. Presetting `text` and `textReady`
  // keeps quelm_result_text from writing to the shared object, and location.source stays on the
  // literal "", so moving `x` out of the lambda leaves no dangling pointer.
  static quelm_result r = [] {
    quelm_result x;
    x.status = QUELM_FAILED;
    x.error = kOutOfMemory;
    x.text = "nil";
    x.textReady = true;
    x.permanent = true;
    return x;
  }();
  return r;
}

// The status of an outcome; a kind this layer does not know is a failure.
quelm_status StatusOf(quelm::Outcome::Status s) {
  switch (s) {
    case quelm::Outcome::Status::Ok: return QUELM_OK;
    case quelm::Outcome::Status::Failed: return QUELM_FAILED;
    case quelm::Outcome::Status::Interrupted: return QUELM_INTERRUPTED;
    case quelm::Outcome::Status::StepLimit: return QUELM_STEP_LIMIT;
  }
  return QUELM_FAILED;
}

// A location of the C++ interface as a C one, borrowing its source.
quelm_location ToC(const quelm::Location& l) {
  // The pointer holds as long as `l` stays alive and unchanged. Call entries are passed from
  // inside a result, so theirs lasts until that result is freed.
  return quelm_location{l.source.c_str(), l.line, l.column};
}

// Where the outcome's failure arose, and the calls it left.
void LocateFailure(quelm::Outcome& outcome, quelm_result& r) {
  // The string is moved before its c_str() is taken. A short string keeps its characters inside
  // the object, so a pointer taken from the outcome would dangle once the outcome is gone.
  r.source = std::move(outcome.where.source);
  r.location.source = r.source.c_str();
  r.location.line = outcome.where.line;
  r.location.column = outcome.where.column;
  r.calls = std::move(outcome.calls);
}

// Records a failure that did not come from a run: the interpreter's latest
// error and, when asked for, a result. Never throws.
quelm_status Failure(quelm_interp* in, quelm_result** result, const char* message,
                     quelm_status status = QUELM_FAILED) noexcept {
  if (in) {
    try {
      // `message` may be the what() of an exception still being handled, so it is copied here and
      // again into the result; nothing keeps the pointer.
      in->lastError = message;
    } catch (...) {
      in->lastError.clear();  // keeps its capacity: no allocation
    }
  }
  // The shared result is stored first and replaced only once a fresh one is complete. If an
  // allocation below throws, the caller still holds a usable result.
  if (result) {
    *result = &OutOfMemoryResult();
    try {
      auto r = std::make_unique<quelm_result>();
      r->status = status;
      r->error = message;
      r->location.source = r->source.c_str();
      *result = r.release();
    } catch (...) {
    }
  }
  return status;
}

// Runs `body` (which makes an outcome) and reports it; whatever it throws
// becomes a failure.
template <class Body>
quelm_status Report(quelm_interp* in, quelm_result** result, Body&& body) noexcept {
  // Callers must have checked `in` already, since a failed outcome writes to it without a test.
  // `result` may be NULL when the host wants only the status.
  if (result) *result = nullptr;
  try {
    quelm::Outcome o = body();
    quelm_status status = StatusOf(o.status);
    // The error is copied here before the lines below move it into the result; in the other order
    // lastError would end up empty.
    if (status != QUELM_OK) in->lastError = o.error;
    if (result) {
      // The unique_ptr frees the result if a later step throws. Running out of memory here reports
      // QUELM_FAILED even for a run that succeeded, while whatever that run did to the interpreter
      // stays done.
      auto r = std::make_unique<quelm_result>();
      r->status = status;
      r->error = std::move(o.error);
      r->value = std::move(o.value);
      LocateFailure(o, *r);
      *result = r.release();
    }
    return status;
  } catch (const std::bad_alloc&) {
    // (A run abandoned this way leaves the interpreter as the C++ interface
    // leaves it when its run throws.)
    return Failure(in, result, kOutOfMemory);
  } catch (const std::exception& e) {
    // std::bad_alloc derives from std::exception, so its handler has to stay ahead of this one;
    // otherwise the message would be the library's what() text instead of kOutOfMemory.
    return Failure(in, result, e.what());
  } catch (...) {
    return Failure(in, result, "unknown failure");
  }
}

// Runs `body` (which returns nothing) for a call that is not a run.
template <class Body>
quelm_status Guard(quelm_interp* in, Body&& body) noexcept {
  // With no result to fill, a failure shows only in the returned status and in lastError.
  try {
    body();
    return QUELM_OK;
  } catch (const std::bad_alloc&) {
    return Failure(in, nullptr, kOutOfMemory);
  } catch (const std::exception& e) {
    return Failure(in, nullptr, e.what());
  } catch (...) {
    return Failure(in, nullptr, "unknown failure");
  }
}

// A new handle on a value; NULL when memory runs out.
quelm_value* NewValue(quelm::Handle h) noexcept {
  // The nothrow form yields NULL instead of throwing and then skips the constructor, which is
  // noexcept because it only moves the handle. The caller owns the box and gives it back through
  // quelm_value_free.
  return new (std::nothrow) quelm_value(std::move(h));
}

// Makes a value with `make`; NULL when it throws.
template <class Make>
quelm_value* MakeValue(Make&& make) noexcept {
  // Any exception ends as a plain NULL, and lastError is not touched, so the host cannot learn the
  // reason from it.
  try {
    return NewValue(make());
  } catch (...) {
    return nullptr;
  }
}

// Copies a C argument array. It throws on bad input instead of returning a status because it is
// called inside the body given to Report, which turns the exception into a failed run before any
// script text has run. A NULL `argv` is accepted when `argc` is 0.
std::vector<std::string> Strings(size_t argc, const char* const* argv) {
  if (argc > 0 && !argv) throw std::invalid_argument("the arguments are NULL");
  std::vector<std::string> out;
  out.reserve(argc);
  for (size_t i = 0; i < argc; ++i) {
    if (!argv[i]) throw std::invalid_argument("an argument is NULL");
    out.emplace_back(argv[i]);
  }
  return out;
}

// A copy of a text, NUL-terminated, allocated as quelm_free frees it.
char* CopyOut(const std::string& s, size_t* length) noexcept {
  // One byte more than the text for the terminator, so an empty text still yields a real one-byte
  // block and not NULL. A text of three bytes with a NUL in the middle takes four bytes and
  // reports length 3; on failure `length` is left alone.
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  if (length) *length = s.size();
  return p;
}

// A command's user data, released when the last copy of the command goes.
struct UserData {
  // Copying is deleted because two owners would release the same pointer twice; copies of a
  // command share one UserData through a shared_ptr instead.
  UserData(void* u, quelm_free_fn r) noexcept : user(u), release(r) {}
  UserData(const UserData&) = delete;
  UserData& operator=(const UserData&) = delete;
  ~UserData() {
    // A NULL release function means the host keeps ownership of its data.
    if (release) release(user);
  }
  void* user;
  quelm_free_fn release;
};

// A host writer as a sink; a writer that reports failure makes the writing
// command fail.
quelm::Sink WriterSink(quelm_write_fn fn, void* user) {
  // A NULL function is passed on as an empty sink.
  if (!fn) return {};
  // Only the raw `user` pointer is captured, and this layer does not release it, unlike the user
  // data of quelm_register. It has to stay valid as long as the sink can be called.
  return [fn, user](std::string_view bytes) {
    // The bytes come with a length and need not end in NUL. Zero from the writer means success.
    if (fn(bytes.data(), bytes.size(), user) != 0) throw std::runtime_error("output failed");
  };
}

}  // namespace

extern "C" {

const char* quelm_version(void) { return QUELM_VERSION_STRING; }

// Pairs with the malloc in CopyOut, so it fits text from quelm_get_text. Strings lent by a value,
// a result or an interpreter belong to that object and must not be passed here.
void quelm_free(void* text) { std::free(text); }

// ---- Interpreters -------------------------------------------------------------

quelm_interp* quelm_create(void) {
  try {
    return new quelm_interp;
  } catch (...) {
    return nullptr;
  }
}

void quelm_destroy(quelm_interp* interp) { delete interp; }

// The pointer is borrowed from the interpreter and can go stale when the next failure is recorded
// or the interpreter is destroyed.
const char* quelm_last_error(const quelm_interp* interp) {
  return interp ? interp->lastError.c_str() : "no interpreter";
}

// ---- Running ----------------------------------------------------------------------

quelm_status quelm_run(quelm_interp* interp, const char* text, quelm_result** result) {
  // A NULL text has to be caught here, because handed on with length 0 it would run as an empty
  // program. A NULL interpreter falls through to quelm_run_bytes, which reports it.
  if (interp && !text) return Failure(interp, result, "quelm_run: the text is NULL");
  return quelm_run_bytes(interp, text, text ? std::strlen(text) : 0, 0, nullptr, result);
}

quelm_status quelm_run_bytes(quelm_interp* interp, const char* text, size_t length, size_t argc,
                             const char* const* argv, quelm_result** result) {
  // Without an interpreter there is no lastError to write, so the message travels only in the
  // result.
  if (!interp) return Failure(nullptr, result, "no interpreter");
  // NULL with length 0 is accepted as an empty program. The length counts bytes, so the text may
  // contain NULs and needs no terminator.
  if (!text && length > 0) return Failure(interp, result, "quelm_run: the text is NULL");
  return Report(interp, result, [&] {
    return interp->cpp.Run(std::string_view(text ? text : "", length), Strings(argc, argv));
  });
}

quelm_status quelm_run_file(quelm_interp* interp, const char* path, size_t argc,
                            const char* const* argv, quelm_result** result) {
  if (!interp) return Failure(nullptr, result, "no interpreter");
  if (!path) return Failure(interp, result, "quelm_run_file: the path is NULL");
  return Report(interp, result, [&] { return interp->cpp.RunFile(path, Strings(argc, argv)); });
}

quelm_status quelm_invoke(quelm_interp* interp, const char* name, size_t argc,
                          const quelm_value* const* argv, quelm_result** result) {
  if (!interp) return Failure(nullptr, result, "no interpreter");
  if (!name) return Failure(interp, result, "quelm_invoke: the name is NULL");
  if (argc > 0 && !argv) return Failure(interp, result, "quelm_invoke: the arguments are NULL");
  // Checking each pointer first lets the body below read argv[i]->handle without a test, and a bad
  // argument is reported before the command is called.
  for (size_t i = 0; i < argc; ++i)
    if (!argv[i]) return Failure(interp, result, "quelm_invoke: an argument is NULL");
  return Report(interp, result, [&] {
    std::vector<quelm::Handle> args;
    args.reserve(argc);
    // Handles are copied, so the boxes in `argv` stay the caller's to free.
    for (size_t i = 0; i < argc; ++i) args.push_back(argv[i]->handle);
    return interp->cpp.Call(name, args);
  });
}

void quelm_interrupt(quelm_interp* interp) {
  if (interp) interp->cpp.Interrupt();
}

void quelm_set_step_limit(quelm_interp* interp, uint64_t steps) {
  if (interp) interp->cpp.SetStepLimit(steps);
}

void quelm_set_memory_limit(quelm_interp* interp, uint64_t bytes) {
  // The function returns nothing, so if setting the limit throws, the only trace is in lastError.
  if (!interp) return;
  (void)Guard(interp, [&] { interp->cpp.SetMemoryLimit(static_cast<std::size_t>(bytes)); });
}

// ---- Results ----------------------------------------------------------------------

quelm_status quelm_result_status(const quelm_result* result) {
  return result ? result->status : QUELM_FAILED;
}

const char* quelm_result_error(const quelm_result* result) {
  return result ? result->error.c_str() : "no result";
}

size_t quelm_result_calls(const quelm_result* result) { return result ? result->calls.size() : 0; }

const char* quelm_result_call_name(const quelm_result* result, size_t i) {
  // Index 0 is the innermost call. With two calls, 0 and 1 give names and 2 gives NULL, so a host
  // can also walk the list until NULL.
  if (!result || i >= result->calls.size()) return nullptr;
  return result->calls[i].procedure.c_str();
}

quelm_location quelm_result_call_location(const quelm_result* result, size_t i) {
  // An index out of range gives an empty source string and zeros, so the source can be printed
  // without a NULL test.
  if (!result || i >= result->calls.size()) return quelm_location{"", 0, 0};
  return ToC(result->calls[i].at);
}

quelm_location quelm_result_location(const quelm_result* result) {
  if (!result) return quelm_location{"", 0, 0};
  return result->location;
}

quelm_value* quelm_result_value(const quelm_result* result) {
  // Each call allocates a new box with its own handle, which the caller frees and may keep after
  // the result is gone. A NULL result gives a box around a default handle, so NULL here means that
  // memory ran out.
  return NewValue(result ? result->value : quelm::Handle());
}

const char* quelm_result_text(quelm_result* result) {
  if (!result) return "nil";
  // The text is made on the first request and kept. If that throws, textReady stays false and a
  // later call tries again.
  if (!result->textReady) {
    try {
      result->text = result->value.text();
      result->textReady = true;
    } catch (...) {
      return nullptr;
    }
  }
  return result->text.c_str();
}

void quelm_result_free(quelm_result* result) {
  // Freeing the shared out-of-memory result does nothing, so a host can free whatever result it
  // was given without telling them apart.
  if (result && !result->permanent) delete result;
}

// ---- Global variables ---------------------------------------------------------------

quelm_value* quelm_get(quelm_interp* interp, const char* name) {
  if (!interp || !name) return nullptr;
  return MakeValue([&] { return interp->cpp.Get(name); });
}

quelm_status quelm_set(quelm_interp* interp, const char* name, const quelm_value* value) {
  if (!interp) return Failure(nullptr, nullptr, "no interpreter");
  if (!name || !value) return Failure(interp, nullptr, "quelm_set: the name or the value is NULL");
  return Guard(interp, [&] { interp->cpp.Set(name, value->handle); });
}

char* quelm_get_text(quelm_interp* interp, const char* name, size_t* length) {
  if (!interp || !name) return nullptr;
  try {
    quelm::Handle h = interp->cpp.Get(name);
    // A nil value gives NULL, as a failure does, whereas an empty string gives an allocated empty
    // text.
    if (h.is_nil()) return nullptr;
    return CopyOut(h.text(), length);
  } catch (...) {
    return nullptr;
  }
}

int quelm_get_int(quelm_interp* interp, const char* name, int64_t* out) {
  if (!interp || !name || !out) return 0;
  try {
    // `*out` is written only when there is an integer; a value without one and an exception both
    // return 0 and leave it alone.
    std::optional<std::int64_t> n = interp->cpp.Get(name).integer();
    if (!n) return 0;
    *out = *n;
    return 1;
  } catch (...) {
    return 0;
  }
}

quelm_status quelm_set_text(quelm_interp* interp, const char* name, const char* text) {
  if (!interp) return Failure(nullptr, nullptr, "no interpreter");
  if (!name || !text)
    return Failure(interp, nullptr, "quelm_set_text: the name or the text is NULL");
  return Guard(interp, [&] { interp->cpp.Set(name, quelm::Handle::String(text)); });
}

quelm_status quelm_set_int(quelm_interp* interp, const char* name, int64_t n) {
  if (!interp) return Failure(nullptr, nullptr, "no interpreter");
  if (!name) return Failure(interp, nullptr, "quelm_set_int: the name is NULL");
  return Guard(interp, [&] { interp->cpp.Set(name, quelm::Handle::Int(n)); });
}

quelm_status quelm_set_list(quelm_interp* interp, const char* name, const char* const* items,
                            size_t count) {
  if (!interp) return Failure(nullptr, nullptr, "no interpreter");
  if (!name) return Failure(interp, nullptr, "quelm_set_list: the name is NULL");
  if (count > 0 && !items) return Failure(interp, nullptr, "quelm_set_list: the items are NULL");
  // Every item is checked before any is converted, so a NULL in the middle fails the call with the
  // variable unchanged.
  for (size_t i = 0; i < count; ++i)
    if (!items[i]) return Failure(interp, nullptr, "quelm_set_list: an item is NULL");
  return Guard(interp, [&] {
    // The list is complete before Set is called, so running out of memory while building it does
    // not disturb the variable.
    std::vector<quelm::Handle> list;
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) list.push_back(quelm::Handle::String(items[i]));
    interp->cpp.Set(name, quelm::Handle::List(list));
  });
}

// ---- Commands of the host -----------------------------------------------------------

quelm_status quelm_register(quelm_interp* interp, const char* name, quelm_command_fn fn, void* user,
                            quelm_free_fn release, const char* help) {
  // Ownership of `user` passes to this call whatever its outcome, so the failing paths release it
  // too and the host must not do so itself.
  if (!interp || !name || !fn) {
    if (release) release(user);
    if (!interp) return Failure(nullptr, nullptr, "no interpreter");
    return Failure(interp, nullptr, "quelm_register: the name or the function is NULL");
  }
  std::shared_ptr<UserData> data;
  try {
    data = std::make_shared<UserData>(user, release);
  } catch (...) {
    // If make_shared throws, no UserData was constructed and no destructor will run, so the
    // release has to be made by hand.
    if (release) release(user);
    return Failure(interp, nullptr, kOutOfMemory);
  }
  // From here on, `data` releases the user data when the command goes, or
  // when registering fails.
  return Guard(interp, [&] {
    quelm_interp* self = interp;
    auto command = [self, fn, data](quelm::NativeCall& call) -> quelm::Handle {
      // A fresh state for each invocation, so a command that calls itself through the interpreter
      // does not overwrite the outer call's value or message.
      quelm_call c{self, {}, {}, false};
      std::vector<quelm_value> args;
      std::vector<quelm_value*> argv;
      try {
        args.reserve(call.size());
        argv.reserve(call.size());
        for (size_t i = 0; i < call.size(); ++i) args.emplace_back(call[i]);
        // Pointers are taken only after `args` has its final size, since growing the vector could
        // move the boxes. The boxes die when the lambda returns; a host that wants to keep an
        // argument takes quelm_value_copy and must not free the original.
        for (quelm_value& a : args) argv.push_back(&a);
      } catch (const std::bad_alloc&) {
        return call.Fail(kOutOfMemory);
      }
      // Zero means success and returns the value last set, or a default handle if none was; a
      // message given along with zero is ignored. With a nonzero return the value is dropped
      // instead.
      if (fn(&c, argv.size(), argv.data(), data->user) == 0) return c.value;
      return call.Fail(c.messageGiven ? std::string_view(c.message) : "native command failed");
    };
    data.reset();  // the command holds the only reference now
    interp->cpp.Register(name, std::move(command), help ? help : "");
  });
}

quelm_interp* quelm_call_interp(const quelm_call* call) { return call ? call->interp : nullptr; }

// Returns 1 on every path, so a host command can end with `return quelm_call_fail(...)` and its
// own return value signals the failure.
int quelm_call_fail(quelm_call* call, const char* message) {
  if (!call) return 1;
  try {
    call->message = message ? message : "native command failed";
  } catch (...) {
    call->message.clear();
    call->message.append(kOutOfMemory);  // fits in the string's own storage
  }
  call->messageGiven = true;
  return 1;
}

int quelm_call_return(quelm_call* call, const quelm_value* value) {
  if (!call) return 1;
  // A NULL value stands for a default handle. The 0 returned is the success code a command hands
  // back to the interpreter.
  call->value = value ? value->handle : quelm::Handle();
  return 0;
}

int quelm_call_return_int(quelm_call* call, int64_t n) {
  if (!call) return 1;
  try {
    call->value = quelm::Handle::Int(n);
    return 0;
  } catch (...) {
    // When the value cannot be made, the call becomes a failure and 1 is returned, so the host may
    // return this function's result directly in either case.
    return quelm_call_fail(call, kOutOfMemory);
  }
}

int quelm_call_return_text(quelm_call* call, const char* text) {
  if (!call) return 1;
  if (!text) return quelm_call_fail(call, "quelm_call_return_text: the text is NULL");
  try {
    call->value = quelm::Handle::String(text);
    return 0;
  } catch (...) {
    return quelm_call_fail(call, kOutOfMemory);
  }
}

// ---- Output -------------------------------------------------------------------------

quelm_status quelm_set_output(quelm_interp* interp, quelm_write_fn fn, void* user) {
  if (!interp) return Failure(nullptr, nullptr, "no interpreter");
  // The sink is built inside the guard, so an exception while making it also ends as a status.
  return Guard(interp, [&] { interp->cpp.SetOutput(WriterSink(fn, user)); });
}

quelm_status quelm_set_diagnostics(quelm_interp* interp, quelm_write_fn fn, void* user) {
  if (!interp) return Failure(nullptr, nullptr, "no interpreter");
  return Guard(interp, [&] { interp->cpp.SetDiagnostics(WriterSink(fn, user)); });
}

// ---- Values -------------------------------------------------------------------------

quelm_value* quelm_make_nil(void) { return NewValue(quelm::Handle()); }

quelm_value* quelm_make_bool(int b) {
  return MakeValue([&] { return quelm::Handle::Bool(b != 0); });
}

quelm_value* quelm_make_int(int64_t n) {
  return MakeValue([&] { return quelm::Handle::Int(n); });
}

quelm_value* quelm_make_string(const char* text) {
  if (!text) return nullptr;
  return MakeValue([&] { return quelm::Handle::String(text); });
}

quelm_value* quelm_make_string_bytes(const char* text, size_t length) {
  // NULL with length 0 makes an empty string; NULL with a positive length is refused. Unlike
  // quelm_make_string, the text may hold NUL bytes.
  if (!text && length > 0) return nullptr;
  return MakeValue(
      [&] { return quelm::Handle::String(std::string_view(text ? text : "", length)); });
}

quelm_value* quelm_make_word(const char* text) {
  if (!text) return nullptr;
  return MakeValue([&] { return quelm::Handle::Word(text); });
}

quelm_value* quelm_make_list(const quelm_value* const* items, size_t count) {
  if (count > 0 && !items) return nullptr;
  for (size_t i = 0; i < count; ++i)
    if (!items[i]) return nullptr;
  return MakeValue([&] {
    std::vector<quelm::Handle> list;
    list.reserve(count);
    // The list takes copies of the handles, and the caller still owns and frees the item boxes.
    for (size_t i = 0; i < count; ++i) list.push_back(items[i]->handle);
    return quelm::Handle::List(list);
  });
}

quelm_value* quelm_make_map(const char* const* keys, const quelm_value* const* values,
                            size_t count) {
  if (count > 0 && (!keys || !values)) return nullptr;
  for (size_t i = 0; i < count; ++i)
    if (!keys[i] || !values[i]) return nullptr;
  return MakeValue([&] {
    std::vector<std::pair<std::string, quelm::Handle>> entries;
    entries.reserve(count);
    // Entries are passed on in the order given, with duplicate keys neither merged nor refused at
    // this level.
    for (size_t i = 0; i < count; ++i) entries.emplace_back(keys[i], values[i]->handle);
    return quelm::Handle::Map(entries);
  });
}

// Copies the handle into a new box whose lent strings start out empty, so freeing either box
// leaves the other's pointers intact.
quelm_value* quelm_value_copy(const quelm_value* value) {
  return value ? NewValue(value->handle) : nullptr;
}

void quelm_value_free(quelm_value* value) { delete value; }

int quelm_value_is_nil(const quelm_value* value) { return !value || value->handle.is_nil(); }

const char* quelm_value_type(quelm_value* value) {
  if (!value) return "Unknown";
  try {
    // Read once and kept, with an empty string meaning not read yet. The pointer therefore lasts
    // as long as the box, unlike the one from quelm_value_text.
    if (value->type.empty()) value->type = value->handle.type();
    return value->type.c_str();
  } catch (...) {
    return nullptr;
  }
}

const char* quelm_value_text(quelm_value* value, size_t* length) {
  try {
    if (!value) {
      if (length) *length = 3;
      return "nil";
    }
    // The text is made anew on each call, which can invalidate the pointer an earlier call
    // returned for the same box.
    value->text = value->handle.text();
    if (length) *length = value->text.size();
    return value->text.c_str();
  } catch (...) {
    return nullptr;
  }
}

int quelm_value_truth(const quelm_value* value) { return value && value->handle.truth(); }

int quelm_value_int(const quelm_value* value, int64_t* out) {
  if (!value || !out) return 0;
  std::optional<std::int64_t> n = value->handle.integer();
  if (!n) return 0;
  *out = *n;
  return 1;
}

size_t quelm_value_size(const quelm_value* value) { return value ? value->handle.size() : 0; }

quelm_value* quelm_value_at(const quelm_value* value, size_t i) {
  if (!value) return nullptr;
  return MakeValue([&] { return value->handle.at(i); });
}

quelm_value* quelm_value_find(const quelm_value* value, const char* key) {
  if (!value || !key) return nullptr;
  return MakeValue([&] { return value->handle.find(key); });
}

const char* quelm_value_key(quelm_value* value, size_t i) {
  if (!value) return nullptr;
  try {
    // The keys are read at index 0 and then reused, so a loop counting up sees one fixed list.
    // With two keys, index 0 reads them, 1 reuses them and 2 gives NULL; starting again at 0 takes
    // a new list and ends the life of earlier key pointers.
    if (!value->keysRead || i == 0) {
      value->keys = value->handle.keys();
      value->keysRead = true;
    }
  } catch (...) {
    // After a failed read the next call reads the keys again, even for an index above 0.
    value->keysRead = false;
    return nullptr;
  }
  return i < value->keys.size() ? value->keys[i].c_str() : nullptr;
}

}  // extern "C"
