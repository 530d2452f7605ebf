#!/usr/bin/env bash
# Formats C and C++ sources with clang-format and the tree's .clang-format files
# (the root one; host/ has its own).
#   format.sh                  every tracked source of the tree
#   format.sh FILE...          the given files
#   format.sh --check [FILE...] only lists the files that are not formatted (exit 1 if any)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cf="${CLANG_FORMAT:-clang-format}"
command -v "$cf" >/dev/null || { echo "format.sh: $cf not found (apt-get install clang-format)" >&2; exit 2; }
check=false
if [ "${1:-}" = "--check" ]; then check=true; shift; fi
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(git -C "$root" ls-files '*.c' '*.cpp' '*.h' | sed "s|^|$root/|")
fi
if ! $check; then
  "$cf" -i --style=file "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! "$cf" --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then echo "$f"; bad=1; fi
done
exit $bad
