#!/usr/bin/env python3
"""A Python host that embeds quelm through its C interface, with ctypes.

It loads the shared library, gives scripts a command written in Python, runs
a script that uses it, captures what the script prints and reads back a
variable the script set.

    python3 host.py [PATH/TO/libquelm.so]

Without an argument the library is looked up where the system keeps
libraries (ctypes.util.find_library).
"""
import ctypes
import ctypes.util
import sys

QUELM_OK = 0


def load(path):
    lib = ctypes.CDLL(path)
    p, i64, size = ctypes.c_void_p, ctypes.c_int64, ctypes.c_size_t
    text = ctypes.c_char_p
    lib.quelm_version.restype = text
    lib.quelm_create.restype = p
    lib.quelm_destroy.argtypes = [p]
    lib.quelm_last_error.argtypes = [p]
    lib.quelm_last_error.restype = text
    lib.quelm_run.argtypes = [p, text, p]
    lib.quelm_result_text.argtypes = [p]
    lib.quelm_result_text.restype = text
    lib.quelm_result_free.argtypes = [p]
    lib.quelm_set_list.argtypes = [p, text, ctypes.POINTER(text), size]
    lib.quelm_get_int.argtypes = [p, text, ctypes.POINTER(i64)]
    lib.quelm_get_text.argtypes = [p, text, ctypes.POINTER(size)]
    lib.quelm_get_text.restype = p  # freed with quelm_free, so not c_char_p
    lib.quelm_free.argtypes = [p]
    lib.quelm_register.argtypes = [p, text, COMMAND, p, p, text]
    lib.quelm_set_output.argtypes = [p, WRITER, p]
    lib.quelm_value_text.argtypes = [p, ctypes.POINTER(size)]
    lib.quelm_value_text.restype = text
    lib.quelm_call_return_text.argtypes = [p, text]
    lib.quelm_call_fail.argtypes = [p, text]
    return lib


# int command(quelm_call *, size_t argc, quelm_value *const *argv, void *user)
COMMAND = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t,
                           ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p)
# int writer(const char *bytes, size_t length, void *user)
WRITER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_char), ctypes.c_size_t,
                          ctypes.c_void_p)

SCRIPT = b"""
let shout_count 0
leach $words i w {
  print "$1\\n" [shout $w]
  inc shout_count
}
let summary [expand "$shout_count words"]
"""


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else ctypes.util.find_library("quelm")
    if not path:
        sys.exit("host.py: libquelm not found; give its path")
    lib = load(path)
    interp = lib.quelm_create()

    printed = []

    def write(data, length, _user):
        printed.append(ctypes.string_at(data, length).decode())
        return 0

    def shout(call, argc, argv, _user):
        if argc != 1:
            return lib.quelm_call_fail(call, b"shout takes one word")
        word = lib.quelm_value_text(argv[0], None).decode()
        return lib.quelm_call_return_text(call, (word.upper() + "!").encode())

    # The callbacks must outlive their use by the interpreter.
    writer, command = WRITER(write), COMMAND(shout)
    lib.quelm_set_output(interp, writer, None)
    lib.quelm_register(interp, b"shout", command, None, None, b"shouts the word $1")

    words = [b"hello", b"quelm"]
    lib.quelm_set_list(interp, b"words", (ctypes.c_char_p * len(words))(*words), len(words))
    if lib.quelm_run(interp, SCRIPT, None) != QUELM_OK:
        sys.exit("the script failed: " + lib.quelm_last_error(interp).decode())
    print("The script printed:")
    print("".join(printed), end="")

    count = ctypes.c_int64()
    lib.quelm_get_int(interp, b"shout_count", ctypes.byref(count))
    raw = lib.quelm_get_text(interp, b"summary", None)
    summary = ctypes.string_at(raw).decode()
    lib.quelm_free(raw)
    print(f"shout_count is {count.value}; summary is {summary!r}")

    status = lib.quelm_run(interp, b"shout", None)
    print(f"status {status}: {lib.quelm_last_error(interp).decode()}")
    lib.quelm_destroy(interp)


if __name__ == "__main__":
    main()
