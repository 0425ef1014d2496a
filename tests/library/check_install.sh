#!/usr/bin/env bash
# Installs a build into a scratch prefix and uses it as an application
# outside the tree would: builds the consumer with CMake (find_package) and
# with pkg-config, runs both against the installed library, and runs the
# installed vlm. The Windows programs are linked through the import library
# and run under Wine.
# usage: check_install.sh posix|windows BUILD_DIR CONSUMER_DIR VERSION C_COMPILER
#                         SECURITY_STAND_IN [toolchain=FILE] [flags=C_FLAGS]
# SECURITY_STAND_IN is copied beside the installed library when the build
# installs no security library of its own; C_FLAGS are the sanitizer flags of
# an instrumented build (its library needs their runtime in the program).
set -euo pipefail
kind=$1 build=$2 consumer=$3 version=$4 cc=$5 stand_in=$6
toolchain= flags=
for option in "${@:7}"; do
  case $option in
    toolchain=*) toolchain=${option#toolchain=} ;;
    flags=*) flags=${option#flags=} ;;
    *) echo "check_install: unknown option $option" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vezuru-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "check_install: $*" >&2; exit 1; }
expect_file() { [ -e "$prefix/$1" ] || fail "not installed: $1"; }

cmake --install "$build" --prefix "$prefix" >/dev/null
expect_file include/vezuru.h
expect_file lib/cmake/vezuru/vezuruConfig.cmake
expect_file lib/pkgconfig/vezuru.pc
major=${version%%.*}
if [ "$kind" = windows ]; then
  for f in bin/vezuru.dll bin/vlm.exe lib/libvezuru.dll.a lib/vezuru.def; do expect_file "$f"; done
  # Programs go beside the DLL, where Windows looks first.
  security_dir=$prefix/bin security_name=zuzodoz.dll programs=$prefix/bin exe=.exe
  run() { wine "$@"; }
  native_path() { echo "Z:${1//\//\\}"; }
else
  expect_file bin/vlm
  [ "$(readlink "$prefix/lib/libvezuru.so")" = "libvezuru.so.$major" ] &&
    [ "$(readlink "$prefix/lib/libvezuru.so.$major")" = "libvezuru.so.$version" ] &&
    [ -f "$prefix/lib/libvezuru.so.$version" ] ||
    fail "lib/libvezuru.so is not a link to libvezuru.so.$major, a link to libvezuru.so.$version"
  security_dir=$prefix/lib security_name=libzuzodoz.so programs=$work exe=
  run() { "$@"; }
  native_path() { echo "$1"; }
fi
[ -e "$security_dir/$security_name" ] || cp "$stand_in" "$security_dir/$security_name"
mkdir "$work/channel"
channel=$(native_path "$work/channel")

# CMake: find_package(vezuru) and vezuru::vezuru.
cmake_args=(-S "$consumer" -B "$work/cmake-build" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$programs"
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $flags")
if [ -n "$toolchain" ]; then
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
else
  cmake_args+=(-DCMAKE_C_COMPILER="$cc")
fi
cmake "${cmake_args[@]}" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the CMake consumer does not configure"; }
cmake --build "$work/cmake-build" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the CMake consumer does not build"; }
run "$programs/consumer$exe" "$channel" || fail "the CMake consumer fails"

# pkg-config: the flags of vezuru.pc alone (the installed .pc only).
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH
[ "$(pkg-config --modversion vezuru)" = "$version" ] || fail "vezuru.pc gives version $(pkg-config --modversion vezuru)"
read -r -a cflags <<<"$(pkg-config --cflags vezuru)"
read -r -a libs <<<"$(pkg-config --libs vezuru)"
read -r -a extra <<<"$flags"
"$cc" -Wall -Wextra -Werror "${extra[@]}" "${cflags[@]}" "$consumer/consumer.c" "${libs[@]}" \
  -o "$programs/consumer-pc$exe" || fail "the pkg-config consumer does not build"
LD_LIBRARY_PATH=$prefix/lib run "$programs/consumer-pc$exe" "$channel" ||
  fail "the pkg-config consumer fails"

# The installed tool finds the installed library by itself.
run "$prefix/bin/vlm$exe" --version || fail "the installed vlm does not run"
echo "install OK: $prefix"
