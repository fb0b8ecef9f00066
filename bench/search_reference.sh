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
# (best of RUNS). "shell start" is the shell opening the archive and running
# "SELECT 1": subtract it to compare with the in-process figures.
set -euo pipefail

dir=${QEDRIN_SEARCH_BENCH_DIR:-/tmp/qedrin-search-bench}
runs=${RUNS:-10}
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/setup.sh installs it)" >&2; exit 1; }
ls "$dir"/archive-*.db >/dev/null 2>&1 || { echo "no archive in $dir: run search_bench first" >&2; exit 1; }

# Mean wall time of one shell run in milliseconds.
time_ms() {
  local db=$1 sql=$2
  if command -v hyperfine >/dev/null; then
    local json
    json=$(mktemp)
    hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$json" \
      "sqlite3 -readonly $db -cmd '.read $sql' .quit" >/dev/null
    python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["mean"] * 1000))' "$json"
    rm -f "$json"
  else
    local best=""
    for _ in $(seq "$runs"); do
      local t
      t=$( { /usr/bin/time -f '%e' sqlite3 -readonly "$db" -cmd ".read $sql" .quit >/dev/null; } 2>&1 | tail -1)
      best=$(python3 -c 'import sys; a=sys.argv[1]; b=float(sys.argv[2])*1000; print("%.1f" % (b if a=="" else min(float(a), b)))' "$best" "$t")
    done
    echo "$best"
  fi
}

start_sql=$(mktemp --suffix=.sql)
trap 'rm -f "$start_sql"' EXIT
echo "SELECT 1;" >"$start_sql"

printf '| %-34s | %8s | %10s | %10s |\n' "statements" "calls" "shell ms" "less start"
printf '|%s|%s|%s|%s|\n' "------------------------------------" "----------" "------------" "------------"
for db in "$dir"/archive-*.db; do
  calls=${db##*/archive-}
  calls=${calls%.db}
  start=$(time_ms "$db" "$start_sql")
  printf '| %-34s | %8s | %10s | %10s |\n' "shell start" "$calls" "$start" "0"
  for sql in "$dir"/*-"$calls".sql; do
    name=${sql##*/}
    name=${name%-"$calls".sql}
    ms=$(time_ms "$db" "$sql")
    printf '| %-34s | %8s | %10s | %10s |\n' "$name" "$calls" "$ms" \
      "$(python3 -c 'import sys; print("%.1f" % (float(sys.argv[1]) - float(sys.argv[2])))' "$ms" "$start")"
  done
done
