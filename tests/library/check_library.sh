#!/usr/bin/env bash
# Checks the built library: it exports exactly the names of the .def file;
# on Linux its soname carries the major version; on Windows it is a PE32
# i386 DLL that imports only system DLLs, carries a version resource and, in
# a release build, no debug sections.
# usage: check_library.sh windows|posix LIBRARY DEF_FILE OBJDUMP VERSION CONFIG [MORE]
# MORE: further system DLLs that this library may import, "a|b" (no .dll).
set -euo pipefail
kind=$1 library=$2 def=$3 objdump=$4 version=$5 config=$6 more=${7:-}

# A line marked "; windows-only" names an entry point of zlib's that only the
# DLL exports (elsewhere the system zlib has it); ';' starts a comment.
only_windows=$([ "$kind" = windows ] && echo 0 || echo 1)
expected=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 |
  awk -v skip="$only_windows" 'NF && $1 !~ /^;/ && !(skip && /;[ \t]*windows-only/) {print $1}' | sort)
fail=0

if [ "$kind" = windows ]; then
  headers=$("$objdump" -p "$library")
  grep -q 'file format pei-i386' <<<"$headers" || { echo "not a PE32 i386 image"; fail=1; }
  grep -q '(PE32)' <<<"$headers" || { echo "not PE32"; fail=1; }
  grep -Pq '^\tDLL$' <<<"$headers" || { echo "not a DLL"; fail=1; }
  actual=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[ \t]*\[/ {print $NF; next} on && NF==0 {on=0}' <<<"$headers" | sort)
  imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
  allowed="^(kernel32|user32|advapi32|wsock32|msvcrt${more:+|$more})\\.dll\$"
  while read -r dll; do
    [ -z "$dll" ] && continue
    grep -Eq "$allowed" <<<"$dll" || { echo "imports a non-system DLL: $dll"; fail=1; }
  done <<<"$imports"
  # The resource's texts are UTF-16; without their zero bytes the file
  # version reads "FileVersion4.6.0".
  resources=$("${objdump%objdump}objcopy" -O binary -j .rsrc "$library" /dev/stdout | tr -d '\0')
  grep -aq "FileVersion$version" <<<"$resources" || { echo "no version resource with $version"; fail=1; }
  if [[ $config =~ ^(Release|MinSizeRel)$ ]] && "$objdump" -h "$library" | grep -q '\.debug_'; then
    echo "a $config DLL with debug sections"; fail=1
  fi
else
  actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TWD]$/ && $3 !~ /^_(init|fini)$/ {print $3}' | sort)
  soname=$("$objdump" -p "$library" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "libvezuru.so.${version%%.*}" ] || { echo "soname is '$soname'"; fail=1; }
fi

if [ "$actual" != "$expected" ]; then
  echo "exports differ from $def:"
  diff <(echo "$expected") <(echo "$actual") || true
  fail=1
fi
[ $fail -eq 0 ] && echo "library OK: $(wc -l <<<"$expected") exports"
exit $fail
