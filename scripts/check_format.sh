#!/usr/bin/env bash
# Checks that every C++ file of the tree is as clang-format (.clang-format)
# would write it, and the page's TypeScript and CSS as prettier
# (web/.prettierrc.json) would. Lists the ones that are not.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "clang-format가 없습니다 (scripts/setup.sh)"; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.cc' '*.h' '*.hpp')
else
  mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) | sort)
fi
# clang-format names each file that differs in its error lines.
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P 4 clang-format --dry-run --Werror 2>&1 \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
  echo "형식이 맞지 않는 파일 (clang-format -i 로 고치세요):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
# The page's sources, once its packages are installed (scripts/setup.sh).
if [ -x web/node_modules/.bin/prettier ]; then
  if ! (cd web && npx --no-install prettier --check --log-level warn "src/**/*.{ts,tsx,css}"); then
    echo "형식이 맞지 않는 페이지 파일 (cd web && npx prettier --write 'src/**/*.{ts,tsx,css}' 로 고치세요)"
    exit 1
  fi
else
  echo "페이지 형식 검사는 건너뜁니다: web/node_modules 가 없습니다 (scripts/setup.sh)"
fi
echo "형식 검사 통과 (${#files[@]}개 파일과 페이지)"
