#!/usr/bin/env bash
# `quorvel profile` side by side with a columnar engine's SUMMARIZE (DuckDB
# from npm, @duckdb/node-api, two threads) on the same files: the two run
# alternately SIDE_ROUNDS times (default 3) per file, and the medians of wall
# time and peak resident memory are printed with the wall-time ratio
# (quorvel / SUMMARIZE; the goal is <= 1). The engine's peak includes its
# Node.js host (about 40 MiB). The package is installed into
# build/bench-node on first use, by this script only. On a machine of more
# than two CPUs both run pinned to the same two (SIDE_CPUS, by default the
# first two the script may use), quorvel with as many threads as the
# engine, so the figures compare two cores with two wherever they are taken.
# Usage: bench/side_by_side.sh QUORVEL_BINARY FILE...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quorvel="$(realpath "$1")"
shift
# The runs happen in a scratch folder: name the files absolutely.
files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
rounds="${SIDE_ROUNDS:-3}"
build="$root/build"
measure="$build/quorvel_run_measured"
modules="$build/bench-node"

if [[ ! -d "$modules/node_modules/@duckdb/node-api" ]]; then
  mkdir -p "$modules"
  npm install --prefix "$modules" --no-save --no-audit --no-fund @duckdb/node-api >/dev/null
fi

# The first two CPUs this process may use ("0-14" -> "0,1", "3,5-7" -> "3,5").
first_two_cpus() {
  sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' |
    awk -F- '{ last = NF > 1 ? $2 : $1; for (c = $1; c <= last && n < 2; c++) cpus[n++] = c }
             END { if (n == 2) print cpus[0] "," cpus[1] }'
}
pin=()
if [[ "$(nproc)" -gt 2 ]] && command -v taskset >/dev/null; then
  cpus="${SIDE_CPUS:-$(first_two_cpus)}"
  [[ -n "$cpus" ]] && pin=(taskset -c "$cpus")
fi
export QUORVEL_THREADS=2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# median FILE KEY: the median of KEY=number over the lines of FILE.
median() {
  sed -n "s/.*$2=\([0-9.]*\).*/\1/p" "$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '%-28s %10s %10s %8s %12s %12s\n' "file" "quorvel s" "SUMMARIZE s" "ratio" "quorvel MiB" "SUMMARIZE MiB"
for file in "${files[@]}"; do
  : >q.txt
  : >d.txt
  for ((r = 1; r <= rounds; r++)); do
    "${pin[@]}" "$measure" "quorvel profile" -- "$quorvel" profile -i "$file" >>q.txt
    "${pin[@]}" "$measure" "SUMMARIZE (2 threads)" -- node "$root/bench/summarize_columnar.cjs" "$modules" "$file" 2 >>d.txt
  done
  qt="$(median q.txt time)"
  dt="$(median d.txt time)"
  qm="$(median q.txt peakRSS)"
  dm="$(median d.txt peakRSS)"
  ratio="$(awk -v a="$qt" -v b="$dt" 'BEGIN { printf "%.2f", a / b }')"
  printf '%-28s %10s %10s %8s %12s %12s\n' "$(basename "$file")" "$qt" "$dt" "$ratio" "$qm" "$dm"
done
