#!/usr/bin/env bash
# The HTTP server under faults, loopback only, bounded in time:
#  1. 20 concurrent /processlocal uploads of 5 MB files: every answer must
#     be 200 and count exactly its file's rows, and ./uploads must be empty
#     afterwards;
#  2. 10 clients that announce a 5 MB upload, send 1 MB and hang up;
#  3. 8 slow clients sending one byte a second for SLOW_SECONDS (default 20)
#     while ordinary requests are timed.
# After each part the server must still answer GET /profile. Prints one line
# per part and exits non-zero when one fails.
# Usage: bench/server_faults.sh QUORVEL_BINARY SAMPLE_CSV
set -euo pipefail
quorvel="$(realpath "$1")"
sample="$(realpath "$2")"
slow_seconds="${SLOW_SECONDS:-20}"

work="$(mktemp -d)"
server_pid=""
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir srv

port=""
for _ in 1 2 3 4 5 6 7 8 9 10; do
  port=$((20000 + RANDOM % 30000))
  (cd srv && exec "$quorvel" server --host 127.0.0.1 --port "$port" > ../server.log 2>&1) &
  server_pid=$!
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/profile" && break 2
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
done
[[ -n "$server_pid" ]] || { echo "server_faults: the server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port"
failures=0
alive() {
  local code
  code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$url/profile" || true)"
  if [[ "$code" != 200 ]]; then
    echo "   the server stopped answering (GET /profile: $code)"
    failures=$((failures + 1))
  fi
}

# 1. Twenty 5 MB uploads at once, each a different slice of the sample.
header="$(head -n 1 "$sample")"
for i in $(seq 1 20); do
  # The pipe is cut short on purpose (head stops reading).
  { echo "$header"; tail -n +2 "$sample" | tail -n +$((i * 1000)) | head -c 5000000 | sed '$d'; } > "up$i.csv" || true
done
start=$SECONDS
for i in $(seq 1 20); do
  curl -s -o "ans$i.json" -w '%{http_code}' --max-time 600 -F "files=@up$i.csv" "$url/processlocal" > "code$i" &
  pids+=($!)
done
wait "${pids[@]}" || true
pids=()
wrong=0
for i in $(seq 1 20); do
  rows=$(($(wc -l < "up$i.csv") - 1))
  got="$(grep -o '"TotalRecords":[0-9]*' "ans$i.json" | head -1 | cut -d: -f2)"
  if [[ "$(cat "code$i")" != 200 || "$got" != "$rows" ]]; then
    wrong=$((wrong + 1))
    echo "   upload $i: status $(cat "code$i"), TotalRecords ${got:-none}, rows $rows"
  fi
done
left="$( (find srv/uploads -type f 2>/dev/null || true) | wc -l)"
printf '%-52s %s\n' "20 concurrent 5 MB /processlocal uploads" \
  "$((SECONDS - start)) s, wrong answers $wrong, files left in uploads $left"
((wrong == 0 && left == 0)) || failures=$((failures + 1))
alive

# 2. Clients that hang up mid-upload.
for i in $(seq 1 10); do
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'POST /processlocal HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 5000000\r\n\r\n--B\r\nContent-Disposition: form-data; name="files"; filename="cut.csv"\r\n\r\n' >&3
    head -c 1000000 "up1.csv" >&3
    exec 3>&-
  ) 2>/dev/null &
  pids+=($!)
done
wait "${pids[@]}" 2>/dev/null || true
pids=()
ok="$(curl -s -o /dev/null -w '%{http_code}' --max-time 120 -F "files=@up2.csv" "$url/processlocal" || true)"
printf '%-52s %s\n' "10 clients hanging up mid-upload, then an upload" "status $ok"
[[ "$ok" == 200 ]] || failures=$((failures + 1))
alive

# 3. Slow clients beside ordinary requests.
for i in $(seq 1 8); do
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    request=$'POST /processlocaltext HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n'
    for ((k = 0; k < slow_seconds && k < ${#request}; k++)); do
      printf '%s' "${request:k:1}" >&3
      sleep 1
    done
    exec 3>&-
  ) 2>/dev/null &
  pids+=($!)
done
sleep 2
head -n 1001 "$sample" > small.csv
worst=0
for _ in $(seq 1 10); do
  t="$(curl -s -o /dev/null -w '%{time_total}' --max-time 60 --data-binary @small.csv -H 'Content-Type: text/plain' \
    "$url/processlocaltext" || echo 60)"
  worst="$(awk -v a="$worst" -v b="$t" 'BEGIN {print (b > a ? b : a)}')"
done
wait "${pids[@]}" 2>/dev/null || true
pids=()
printf '%-52s %s\n' "8 slow clients (1 byte/s), 10 ordinary requests" "slowest ordinary answer ${worst} s"
awk -v w="$worst" 'BEGIN {exit !(w < 10)}' || failures=$((failures + 1))
alive

echo "server_faults: $failures failed part(s)"
exit $((failures > 0))
