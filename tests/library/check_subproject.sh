#!/usr/bin/env bash
# Configures a parent project that adds vezuru with add_subdirectory (with
# the sanitizers on, the strongest flags there are) and checks what reaches
# whom: the library's objects get its build flags, the parent's program only
# the header's directory; no tests, and the parent's output directories
# (checked by the parent's CMakeLists.txt).
# usage: check_subproject.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
source_dir=$1 cc=$2 cxx=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vezuru-subproject-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check_subproject: $*" >&2; exit 1; }

cmake -S "$source_dir/tests/library/subproject" -B "$work" -G "Unix Makefiles" \
  -DVEZURU_SOURCE_DIR="$source_dir" -DVEZURU_SANITIZE=ON \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "the parent project does not configure"; }

library=$work/vezuru/src/CMakeFiles/vezuru_core.dir
app=$work/CMakeFiles/app.dir
grep -q -- '-fsanitize=address' "$library/flags.make" || fail "the library's objects lost their flags"
grep -q -- '-Wall' "$library/flags.make" || fail "the library's objects lost their warnings"
if grep -E -- '-fsanitize|-Wall|-Wextra|VEZURU_BUILDING' "$app/flags.make" "$app/link.txt"; then
  fail "the library's own flags reach the parent's program"
fi
grep -q -- "-I$source_dir/include" "$app/flags.make" || fail "the header's directory does not reach the parent's program"
[ ! -e "$work/vezuru/tests" ] || fail "a subproject configures the tests"
echo "subproject OK"
