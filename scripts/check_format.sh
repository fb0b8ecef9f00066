#!/usr/bin/env bash
# Checks that the files listed in scripts/formatted_files.txt are as
# clang-format (.clang-format) would write them. Lists the ones that are not.
set -euo pipefail
cd "$(dirname "$0")/.."
list=scripts/formatted_files.txt
command -v clang-format >/dev/null 2>&1 || { echo "clang-format가 없습니다 (scripts/setup.sh)"; exit 1; }
bad=()
while IFS= read -r f; do
  case "$f" in ''|'#'*) continue ;; esac
  if [ ! -f "$f" ]; then
    echo "목록에 있는 파일이 없습니다: $f"
    bad+=("$f")
  elif ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done < "$list"
if [ ${#bad[@]} -gt 0 ]; then
  echo "형식이 맞지 않는 파일 (clang-format -i 로 고치세요):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "형식 검사 통과"
