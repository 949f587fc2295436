#!/usr/bin/env bash
# Checks that every C++ file of the project is laid out as .clang-format says, and names each
# one that is not (with what clang-format would change). With --fix, lays them out instead.
# Uses Debian 12's clang-format (the package clang-format-14, which the set-up script
# installs): another version lays out some lines differently.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format.sh: clang-format-14 is not installed (tools/setup-debian.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
differ=0
for f in "${files[@]}"; do
  if ! "$format" "$f" | diff -u --label "$f" --label "$f (laid out)" "$f" - >/tmp/check-format.$$ ; then
    cat /tmp/check-format.$$
    differ=$((differ + 1))
  fi
done
rm -f /tmp/check-format.$$
if [ "$differ" -gt 0 ]; then
  echo "check-format.sh: $differ file(s) differ from .clang-format; tools/check-format.sh --fix lays them out" >&2
  exit 1
fi
echo "check-format.sh: ${#files[@]} files laid out as .clang-format says"
