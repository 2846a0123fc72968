#!/bin/sh
# Installs the build into a temporary prefix, moves the installed tree
# elsewhere (the package files must not depend on where it was installed),
# then builds the example host against it twice: as a CMake project with
# find_package(quelm), and by hand with the flags pkg-config gives. Both
# programs must print the expected output.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX GENERATOR [EXTRA_CXX_FLAGS]
set -eu
build=$1 src=$2 cxx=$3 generator=$4 extra=${5:-}
flags="$extra -Wall -Wextra -Werror -pedantic"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
expected=$src/examples/embed/host.out

cmake --install "$build" --prefix "$tmp/staged" >"$tmp/install.log"
mv "$tmp/staged" "$tmp/prefix"
prefix=$tmp/prefix

for f in bin/quelm include/quelm/quelm.h share/man/man1/quelm.1 share/doc/quelm/language.md; do
  if [ ! -e "$prefix/$f" ]; then echo "not installed: $f"; exit 1; fi
done
if [ -e "$prefix/include/value.h" ] || [ -e "$prefix/include/quelm/value.h" ]; then
  echo "a private header was installed"; exit 1
fi
# The manual page renders without warnings, where groff is at hand.
if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/quelm.1" 2>&1)
  if [ -n "$warnings" ]; then echo "quelm.1: $warnings"; exit 1; fi
fi
# The installed program runs a script.
printf 'print "installed $1\\n" ok\n' >"$tmp/smoke.qm"
out=$("$prefix/bin/quelm" "$tmp/smoke.qm")
if [ "$out" != "installed ok" ]; then echo "installed program printed: $out"; exit 1; fi

check() {
  if ! "$1" >"$tmp/actual"; then echo "$2: the host failed"; exit 1; fi
  if ! cmp -s "$expected" "$tmp/actual"; then
    echo "$2: output differs (expected vs actual):"
    diff "$expected" "$tmp/actual" || true
    exit 1
  fi
}

# A consumer project using find_package(quelm).
cmake -S "$src/examples/embed" -B "$tmp/consumer" -G "$generator" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/configure.log" || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/consumer" >"$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
check "$tmp/consumer/embed_host" "find_package"

# The same host built with pkg-config's flags.
pcdir=$(dirname "$(find "$prefix" -name quelm.pc | head -n 1)")
PKG_CONFIG_PATH=$pcdir
export PKG_CONFIG_PATH
cflags=$(pkg-config --cflags quelm)
libs=$(pkg-config --libs quelm)
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags $cflags "$src/examples/embed/host.cpp" -o "$tmp/pc_host" $libs
check "$tmp/pc_host" "pkg-config"
echo "installed, moved, and built against with find_package and pkg-config"
