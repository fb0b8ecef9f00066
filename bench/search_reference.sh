#!/usr/bin/env bash
# Runs the statements that search_bench left beside its archives through the
# sqlite3 shell, on the same files: the reference for the call search.
#
#   build/bench/search_bench            # makes the archives and the .sql files
#   bash bench/search_reference.sh      # times them in the shell
#
# Each <name>-<calls>.sql holds the statements one search ran, values written
# in; <name>.single-<calls>.sql the search's one statement as first written.
# Times come from hyperfine when it is installed, else from /usr/bin/time
# (best of RUNS): the wall time and the CPU time (user + system) of one shell
# run. "shell start" is the shell opening the archive and running "SELECT 1":
# subtract it to compare with the in-process figures. On a busy machine read
# the CPU times.
set -euo pipefail

dir=${QEDRIN_SEARCH_BENCH_DIR:-/tmp/qedrin-search-bench}
runs=${RUNS:-10}
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/setup.sh installs it)" >&2; exit 1; }
ls "$dir"/archive-*.db >/dev/null 2>&1 || { echo "no archive in $dir: run search_bench first" >&2; exit 1; }

# "wall cpu": mean wall and CPU milliseconds of one shell run.
time_ms() {
  local db=$1 sql=$2
  if command -v hyperfine >/dev/null; then
    local json
    json=$(mktemp)
    hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$json" \
      "sqlite3 -readonly $db -cmd '.read $sql' .quit" >/dev/null 2>&1
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.1f %.1f" % (r["mean"]*1000, (r["user"]+r["system"])*1000))' "$json"
    rm -f "$json"
  else
    local best=""
    for _ in $(seq "$runs"); do
      local t
      t=$( { /usr/bin/time -f '%e %U %S' sqlite3 -readonly "$db" -cmd ".read $sql" .quit >/dev/null; } 2>&1 | tail -1)
      best=$(python3 -c 'import sys
w, u, s = (float(x) * 1000 for x in sys.argv[2].split())
b = (w, u + s)
if sys.argv[1]:
    a = tuple(float(x) for x in sys.argv[1].split())
    b = min(a, b)
print("%.1f %.1f" % b)' "$best" "$t")
    done
    echo "$best"
  fi
}

start_sql=$(mktemp --suffix=.sql)
trap 'rm -f "$start_sql"' EXIT
echo "SELECT 1;" >"$start_sql"

row() { printf '| %-34s | %8s | %9s | %9s | %14s |\n' "$@"; }
less() { python3 -c 'import sys; print("%.1f" % (float(sys.argv[1]) - float(sys.argv[2])))' "$1" "$2"; }

row "statements" "calls" "wall ms" "CPU ms" "CPU less start"
echo "|------------------------------------|----------|-----------|-----------|----------------|"
for db in "$dir"/archive-*.db; do
  calls=${db##*/archive-}
  calls=${calls%.db}
  read -r start_wall start_cpu < <(time_ms "$db" "$start_sql")
  row "shell start" "$calls" "$start_wall" "$start_cpu" "0"
  for sql in "$dir"/*-"$calls".sql; do
    name=${sql##*/}
    name=${name%-"$calls".sql}
    read -r wall cpu < <(time_ms "$db" "$sql")
    row "$name" "$calls" "$wall" "$cpu" "$(less "$cpu" "$start_cpu")"
  done
done
