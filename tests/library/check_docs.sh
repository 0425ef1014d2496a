#!/usr/bin/env bash
# Checks that the API guide covers the public API: every export of the .def
# file and every function of the header is named in it (in a code span), every
# event code of the header has its row in the events reference, and every
# link between the guide's pages leads to a file that exists.
# usage: check_docs.sh DOCS_DIR DEF_FILE HEADER
set -euo pipefail
docs=$1 def=$2 header=$3
fail=0

# The code spans of the guide, one a line.
spans=$(cat "$docs"/*.md | grep -o '`[^`]*`')
named() { grep -Pq "(?<![A-Za-z0-9_])$1(?![A-Za-z0-9_])" <<<"$spans"; }

exports=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | awk 'NF && $1 !~ /^;/ {print $1}')
functions=$(grep -o 'VEZURU_CALL [A-Za-z_][A-Za-z_0-9]*(' "$header" | sed 's/VEZURU_CALL //; s/($//')
for name in $(sort -u <<<"$exports"$'\n'"$functions"); do
  named "$name" || { echo "not in the guide: $name"; fail=1; }
done

events=$(awk '$1 == "#define" && $2 ~ /^VLM_(EVENT|ERROR)_/ {print $3}' "$header" | sort -u)
for code in $events; do
  grep -Eq "^\| $code \|" "$docs/events.md" ||
    { echo "no row in events.md: $code"; fail=1; }
done

for page in "$docs"/*.md; do
  for target in $(grep -o '](\([^)#]*\)' "$page" | sed 's/^](//' | grep -v '^[a-z]*:' || true); do
    [ -e "$(dirname "$page")/$target" ] ||
      { echo "$(basename "$page"): broken link $target"; fail=1; }
  done
done

[ $fail -eq 0 ] && echo "guide OK: every export, header function and event code is covered"
exit $fail
