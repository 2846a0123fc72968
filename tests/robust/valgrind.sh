#!/bin/sh
# Stands in for quelm on PATH in the valgrind runs of the script tests:
#   valgrind.sh VALGRIND QUELM_DIR [ARG...]
# runs QUELM_DIR/quelm (as "quelm", the name scripts see) under memcheck.
# Any invalid access, use of uninitialised memory or leak makes it exit 99.
# A script test that builds reference cycles on purpose is marked NAME.leaks,
# and run_script.sh then turns the sanitizer's leak detection off through
# ASAN_OPTIONS; leaks are not checked here either then.
valgrind=$1 dir=$2
shift 2
leaks=full
case ${ASAN_OPTIONS:-} in *detect_leaks=0*) leaks=no ;; esac
PATH="$dir:$PATH"
export PATH
exec "$valgrind" -q --error-exitcode=99 --leak-check=$leaks --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible quelm "$@"
