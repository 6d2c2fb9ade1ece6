#!/usr/bin/env bash
# The figures of docs/SCALING.md: read endpoints on SQLite and on PostgreSQL on the generated
# 20 x 2,000 fleet, one connection each; then the fleet task list at 64 connections on one and on
# two instances sharing one PostgreSQL database. Runs a throwaway cluster (scripts/pg-cluster).
# Every answer is rendered (bench_scaling --render: the answer cache never answers, no request
# sends If-None-Match). For the 64-connection runs, with enough cores, each process gets cores
# of its own (taskset): the load generator the last 3, each instance CORES before them (2 unless
# given), PostgreSQL all the rest; so two instances have twice the cores of one, as two machines
# would, and the database is not what caps them (it spends about twice an instance's CPU on a
# fleet task list).
#   bench/scaling/measure.sh BUILD_DIR [SECONDS] [CORES]   (a Release build: scripts/bench makes one)
# MEASURE=reads or MEASURE=instances runs only that half.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:?usage: measure.sh BUILD_DIR [SECONDS]}"
secs="${2:-5}"
k="${3:-2}"
n=$(nproc)
pin_db="" pin_a="" pin_b="" pin_load=""
if [ "$n" -ge $((3 + 2 * k + 4)) ] && command -v taskset >/dev/null; then
  pin_load="$((n - 3))-$((n - 1))"
  pin_b="$((n - 3 - k))-$((n - 4))"
  pin_a="$((n - 3 - 2 * k))-$((n - 4 - k))"
  pin_db="0-$((n - 4 - 2 * k))"
fi
bin="$(cd "$build" && pwd)/bin"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${HANGRIX_PG_DIR:-}" ] && scripts/pg-cluster stop "$HANGRIX_PG_DIR"
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/hangrix-datagen" --data-dir "$work/sqlite" --no-files >/dev/null
eval "$(scripts/pg-cluster start)"
psql -q "$HANGRIX_TEST_DATABASE_URL" -c "CREATE DATABASE fleet"
url="${HANGRIX_TEST_DATABASE_URL/\/postgres\?//fleet?}"
HANGRIX_DATA_DIR="$work/sqlite" "$bin/hangrix-server" --copy-database-to "$url" | tail -n 1
# Statistics and the visibility map, as autovacuum leaves a settled database.
psql -q "$url" -c "VACUUM ANALYZE"

start() {  # port data_dir [database url]
  mkdir -p "$2"
  (cd "$work" && exec env HANGRIX_DATA_DIR="$2" PORT="$1" SECRET_KEY=bench-key \
    ${3:+HANGRIX_DATABASE_URL="$3"} HANGRIX_UPLOADS_DIR="$work/uploads" \
    "$bin/hangrix-server" >"$work/server-$1.log" 2>&1) &
  pids+=($!)
  for _ in $(seq 300); do  # a first start backs the generated database up before upgrading it
    curl -s -o /dev/null "http://127.0.0.1:$1/api/auth/registration" && return 0
    sleep 0.1
  done
  echo "server on $1 did not start:" >&2
  cat "$work/server-$1.log" >&2
  exit 1
}
start 47601 "$work/sqlite"
start 47602 "$work/pg1" "$url"
start 47603 "$work/pg2" "$url"
# Again once the instances run: the vacuum straight after the copy can leave pages not marked
# all-visible (then every index-only count visits the table), which autovacuum later mends.
psql -q "$url" -c "VACUUM ANALYZE"
load() { "$bin/bench_scaling" --render "$@"; }

if [ "${MEASURE:-reads}" = reads ]; then
  echo "== one connection, $secs s each: SQLite (47601) then PostgreSQL (47602)"
  for path in /api/aircraft /api/aircraft/1 /api/fleet/inspections /api/dashboard /api/fleet/tasks \
    "/api/search?q=inspect" /api/aircraft/1/imported-tasks /api/aircraft/1/parts \
    /api/aircraft/1/packages /api/tasks/1 /api/tasks/1/signoffs /api/tasks/1/children \
    /api/aircraft/1/report/status.csv; do
    for port in 47601 47602; do
      load --ports "$port" --path "$path" --connections 1 --seconds "$secs"
    done
  done
fi
[ "${MEASURE:-instances}" = instances ] || exit 0
# One connection at a time runs unpinned (a pinned server waits for a database on other cores
# at every statement); the throughput runs pinned. New backends inherit the server's cores.
if [ -n "$pin_db" ]; then
  pm=$(head -n 1 "$HANGRIX_PG_DIR/data/postmaster.pid")
  for p in "$pm" $(pgrep -P "$pm"); do taskset -a -cp "$pin_db" "$p" >/dev/null; done
  for p in "${pids[0]}" "${pids[1]}"; do taskset -a -cp "$pin_a" "$p" >/dev/null; done
  taskset -a -cp "$pin_b" "${pids[2]}" >/dev/null
  load() { taskset -c "$pin_load" "$bin/bench_scaling" --render "$@"; }
  echo "cores: PostgreSQL $pin_db, instance A (and SQLite's) $pin_a, instance B $pin_b, load $pin_load"
else
  echo "cores: not pinned (fewer than $((3 + 2 * k + 4)))"
fi
echo "== fleet task list, 64 connections: one PostgreSQL instance, then two"
load --ports 47602 --path /api/fleet/tasks --connections 64 --seconds "$((secs * 2))"
load --ports 47602,47603 --path /api/fleet/tasks --connections 64 --seconds "$((secs * 2))"
echo "== the same on SQLite, one instance"
load --ports 47601 --path /api/fleet/tasks --connections 64 --seconds "$((secs * 2))"
