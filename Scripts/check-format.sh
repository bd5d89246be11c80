#!/usr/bin/env bash
# Scripts/check-format.sh: fails, naming the files, when any C++ source of the
# tree is not formatted as the root .clang-format says (a dry run: nothing is
# changed). `clang-format -i FILE` mends a file it names.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
unformatted=()
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done < <(find Src Modules Tools Tests Benchmarks Fuzz -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' \) -print0 2>/dev/null)
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "Not formatted by .clang-format (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
