#!/usr/bin/env bash
# Runs bench/page_commands_bench.mjs on a generated runtime folder of 100,000
# calls and 20,000 customers. With OLD_BIN set (a build of the previous
# version) that program runs beside the current one on a copy of the folder
# made as the previous version's file.
#   bash bench/page_commands_bench.sh [reps]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
work=${QEDRIN_PAGE_BENCH_DIR:-/tmp/qedrin-page-bench}
calls=${CALLS:-100000}
customers=${CUSTOMERS:-20000}
mkdir -p "$work"
"$build/bench/make_bench_runtime" "$work/new" "$calls" "$customers"
args=(--new "$build/qedrin" --new-dir "$work/new" --reps "${1:-11}")
if [ -n "${OLD_BIN:-}" ]; then
  "$build/bench/make_bench_runtime" "$work/old" "$calls" "$customers" --previous
  args+=(--old "$OLD_BIN" --old-dir "$work/old")
fi
(cd "$here/tests/e2e" && [ -d node_modules ] || npm ci --silent)
node "$here/bench/page_commands_bench.mjs" "${args[@]}"
