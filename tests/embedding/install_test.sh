#!/bin/sh
# Installs the build into a temporary prefix, moves the installed tree
# elsewhere (the package files must not depend on where it was installed),
# then builds the example hosts against it: the C++ one as a CMake project
# with find_package(quelm) and by hand with the flags pkg-config gives; the
# C one with find_package (the shared library) and with the flags of both
# pkg-config modules, quelm (static) and quelm-shared. Every program must
# print the expected output.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX GENERATOR [EXTRA_FLAGS [CC]]
set -eu
build=$1 src=$2 cxx=$3 generator=$4 extra=${5:-} cc=${6:-cc}
flags="$extra -Wall -Wextra -Werror -pedantic"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
expected=$src/examples/embed/host.out

cmake --install "$build" --prefix "$tmp/staged" >"$tmp/install.log"
mv "$tmp/staged" "$tmp/prefix"
prefix=$tmp/prefix

for f in bin/quelm include/quelm/quelm.h include/quelm/quelm_c.h share/man/man1/quelm.1 \
  share/doc/quelm/language.md; do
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
  want=${3:-$expected}
  if ! cmp -s "$want" "$tmp/actual"; then
    echo "$2: output differs (expected vs actual):"
    diff "$want" "$tmp/actual" || true
    exit 1
  fi
}

# A consumer project using find_package(quelm).
cmake -S "$src/examples/embed" -B "$tmp/consumer" -G "$generator" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/configure.log" || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/consumer" >"$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
check "$tmp/consumer/embed_host" "find_package"

# The same host built with pkg-config's flags, without any rpath: the
# quelm module links the static library, so the program runs wherever it is.
pcdir=$(dirname "$(find "$prefix" -name quelm.pc | head -n 1)")
PKG_CONFIG_PATH=$pcdir
export PKG_CONFIG_PATH
cflags=$(pkg-config --cflags quelm)
libdir=$(pkg-config --variable=libdir quelm)
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags $cflags "$src/examples/embed/host.cpp" -o "$tmp/pc_host" \
  $(pkg-config --libs quelm)
if readelf -d "$tmp/pc_host" | grep -q 'libquelm'; then echo "quelm linked the shared library"; exit 1; fi
check "$tmp/pc_host" "pkg-config"

# The shared library carries its SONAME, and the C host is built against it
# (find_package, pkg-config quelm-shared) and against the static library
# (pkg-config quelm).
soname=$(readelf -d "$libdir/libquelm.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
if [ ! -e "$libdir/$soname" ]; then echo "libquelm.so: no file for its SONAME '$soname'"; exit 1; fi
c_expected=$src/examples/embed-c/host.out
cmake -S "$src/examples/embed-c" -B "$tmp/c_consumer" -G "$generator" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/c_configure.log" || { cat "$tmp/c_configure.log"; exit 1; }
cmake --build "$tmp/c_consumer" >"$tmp/c_build.log" || { cat "$tmp/c_build.log"; exit 1; }
check "$tmp/c_consumer/embed_c_host" "C, find_package" "$c_expected"
# shellcheck disable=SC2086
"$cc" -std=c99 $flags $(pkg-config --cflags quelm-shared) "$src/examples/embed-c/host.c" \
  -o "$tmp/pc_c_host" $(pkg-config --libs quelm-shared) -Wl,-rpath,"$libdir"
readelf -d "$tmp/pc_c_host" | grep -q 'libquelm' || { echo "quelm-shared did not link the shared library"; exit 1; }
check "$tmp/pc_c_host" "C, pkg-config quelm-shared" "$c_expected"
# shellcheck disable=SC2086
"$cc" -std=c99 $flags $cflags "$src/examples/embed-c/host.c" \
  -o "$tmp/pc_c_static" $(pkg-config --libs quelm)
if readelf -d "$tmp/pc_c_static" | grep -q 'libquelm'; then echo "quelm linked the shared library"; exit 1; fi
check "$tmp/pc_c_static" "C, pkg-config quelm" "$c_expected"
echo "installed, moved, and built against with find_package and pkg-config, from C++ and C"
