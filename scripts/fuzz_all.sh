#!/usr/bin/env bash
# Runs each built fuzzer for FUZZ_SECONDS on its corpus in fuzz/, as many at
# once as JOBS (a fuzzer is one process on one core). A fuzzer that finds a
# crash prints its report and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
export FUZZ_SECONDS=${FUZZ_SECONDS:-20}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export logs
one() {
  local f=$1 name corpus
  name=$(basename "$f")
  corpus=fuzz/corpus-$name
  mkdir -p "$corpus"
  if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 "$corpus" > "$logs/$name.log" 2>&1; then
    echo "== $name: $(grep -E '^Done [0-9]+ runs' "$logs/$name.log" | tail -1)"
  else
    echo "== $name failed:"; tail -n 60 "$logs/$name.log"; return 1
  fi
}
export -f one
find "$dir/fuzz" -maxdepth 1 -name '*_fuzz' -type f -perm -u+x | sort |
  xargs -r -P "${JOBS:-$(nproc)}" -I{} bash -c 'one "$1"' _ {}
