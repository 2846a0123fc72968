#!/bin/sh
# Runs a Python host that loads the shared library with ctypes and compares
# its standard output with a file, exactly. Skipped (status 77) when there is
# no python3. A sanitized library needs its runtime loaded before Python's
# own libraries, and Python's allocations are not ours to check for leaks.
#   run_python_host.sh EXPECTED HOST.py LIBRARY SANITIZED CC
set -u
expected=$1 host=$2 lib=$3 sanitized=$4 cc=$5
if ! command -v python3 >/dev/null 2>&1; then
  echo "no python3: skipped"
  exit 77
fi
if [ "$sanitized" = 1 ]; then
  exec sh "$(dirname "$0")/expect_output.sh" "$expected" env \
    LD_PRELOAD="$("$cc" -print-file-name=libasan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 python3 "$host" "$lib"
fi
exec sh "$(dirname "$0")/expect_output.sh" "$expected" python3 "$host" "$lib"
