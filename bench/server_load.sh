#!/usr/bin/env bash
# Load on the HTTP server, loopback only: `quorvel server` on a free port,
# then wrk with two connections per core for LOAD_SECONDS (default 60) each
# on POST /processlocaltext with a 1,000-row body and on GET /profile.
# Prints requests/s, the 99th-percentile latency and the errors (socket
# errors and non-2xx answers; the goal is 0), then the server's resident
# memory after 1,000 and after 10,000 text-profiling requests (the goal: no
# growth beyond noise). Usage: bench/server_load.sh QUORVEL_BINARY SAMPLE_CSV
set -euo pipefail
quorvel="$(realpath "$1")"
sample="$(realpath "$2")"
seconds="${LOAD_SECONDS:-60}"
cores="$(nproc)"
connections=$((2 * cores))

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
head -n 1001 "$sample" > body.csv

# Starts the server on a free loopback port (a random one, tried again when
# taken) and waits until it answers.
port=""
start_server() {
  local log="$1"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 30000))
    "$quorvel" server --host 127.0.0.1 --port "$port" > "$log" 2>&1 &
    server_pid=$!
    for _ in $(seq 1 100); do
      curl -sf -o /dev/null "http://127.0.0.1:$port/profile" && return 0
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  done
  echo "server_load: the server did not start" >&2
  exit 1
}
start_server server.log
url="http://127.0.0.1:$port"

# Posts body.csv as text.
cat > post.lua <<'LUA'
local f = assert(io.open("body.csv", "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "text/plain"
LUA

# wrk's report, reduced to one line: requests/s, p99, errors.
errors() {
  local socket non2xx
  socket="$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$1")"
  non2xx="$(awk '/Non-2xx or 3xx responses:/ {print $5}' "$1")"
  echo $(( ${socket:-0} + ${non2xx:-0} ))
}
summarise() {
  local label="$1" report="$2"
  local rps p99
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$report")"
  p99="$(awk '$1 == "99%" {print $2}' "$report")"
  printf '%-40s %10s req/s   p99 %8s   errors %d\n' "$label" "$rps" "$p99" "$(errors "$report")"
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }

echo "server on $url, $connections connections, $seconds s each"
timeout $((seconds + 30)) wrk -t "$cores" -c "$connections" -d "${seconds}s" --latency -s post.lua \
  "$url/processlocaltext" > text.txt
summarise "POST /processlocaltext (1,000 rows)" text.txt
timeout $((seconds + 30)) wrk -t "$cores" -c "$connections" -d "${seconds}s" --latency "$url/profile" > page.txt
summarise "GET /profile" page.txt

# Memory: a fresh server, loaded in rounds of 5 s until it has answered
# 10,000 text requests (at most 15 minutes); its resident memory is read
# when the count first passes 1,000 and at the end.
kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
start_server server2.log
url="http://127.0.0.1:$port"
echo "resident memory at start: $(rss_kib) KiB"
answered=0
failed=0
reported=0
deadline=$((SECONDS + 900))
while ((answered < 10000 && SECONDS < deadline)); do
  timeout 60 wrk -t "$cores" -c "$connections" -d 5s -s post.lua "$url/processlocaltext" > round.txt
  answered=$((answered + $(awk '/requests in/ {print $1}' round.txt)))
  failed=$((failed + $(errors round.txt)))
  if ((reported == 0 && answered >= 1000)); then
    echo "resident memory after $answered requests: $(rss_kib) KiB"
    reported=1
  fi
done
echo "resident memory after $answered requests: $(rss_kib) KiB (errors $failed)"
