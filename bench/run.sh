#!/usr/bin/env bash
# Measures bare against nginx on loopback: requests per second, p99 latency,
# errors under 10,000 connections and memory per idle connection; what bare's
# memory keeps after bursts of large request heads; and the memory bare
# commits for connections that each hold an unfinished head.
# Run as root on Debian 12:  bench/run.sh      (settings: see bench/README.md)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
export LC_ALL=C

DURATION=${BENCH_DURATION:-10}
WARMUP=${BENCH_WARMUP:-1}
ROUNDS=${BENCH_ROUNDS:-2}
BIG=${BENCH_CONNS:-10000}
HEAD_CONNS=${BENCH_HEAD_CONNS:-200}
SLOW_CONNS=${BENCH_SLOW_CONNS:-1000}
WANT_CPUS=${BENCH_SERVER_CPUS:-4}
NGINX_PORT=${BENCH_NGINX_PORT:-3233}
SCENARIOS=${BENCH_SCENARIOS:-1 2 3 4 5 6}
STANDIN=${BENCH_STANDIN:-}
BARE=${BENCH_BARE:-}
NETNS=${BENCH_NETNS:-1}
BARE_PORT=3232

say() { printf '%s\n' "$*"; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

for v in DURATION ROUNDS BIG HEAD_CONNS SLOW_CONNS WANT_CPUS NGINX_PORT; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || die "$v must be a positive whole number (got '${!v}')"
done
[[ $WARMUP =~ ^[0-9]+$ ]] || die "WARMUP must be a whole number of seconds (got '$WARMUP')"
for s in $SCENARIOS; do [[ $s =~ ^[1-6]$ ]] || die "BENCH_SCENARIOS takes numbers 1 to 6 (got '$s')"; done
case $STANDIN in '' | nginx) ;; *) die "BENCH_STANDIN can only be 'nginx'" ;; esac
if [ -n "$BARE" ]; then
  BARE=$(cd "$(dirname "$BARE")" && pwd)/$(basename "$BARE")
  [ -x "$BARE" ] || die "BENCH_BARE: $BARE is not an executable"
fi
[ "$NGINX_PORT" != "$BARE_PORT" ] || die "BENCH_NGINX_PORT must differ from $BARE_PORT"
# The Windows program, run under Wine: only its memory is measured (scenarios 5 and 6); Wine's
# own costs would be all that its load figures show.
WINE_BARE=0
if [[ $BARE == *.exe ]]; then
  WINE_BARE=1
  for s in $SCENARIOS; do [[ $s =~ ^[56]$ ]] || die "BENCH_BARE is a Windows program: only scenarios 5 and 6 measure it (set BENCH_SCENARIOS)"; done
fi

# ---------------------------------------------------------------- preparing
# Runs once, in the machine's own network namespace, where the package
# mirrors can be reached; measuring happens afterwards in a private one.
prepare() {
  local missing=() p
  if [ -z "$BARE" ] && [ -z "$STANDIN" ]; then
    "$repo/scripts/setup.sh" linux
  fi
  command -v wrk >/dev/null || missing+=(wrk)
  command -v cc >/dev/null || missing+=(gcc)
  command -v taskset >/dev/null || missing+=(util-linux)
  command -v ip >/dev/null || missing+=(iproute2)
  if [ ${#missing[@]} -gt 0 ] || ! command -v nginx >/dev/null; then
    [ "$(id -u)" = 0 ] || die "missing: ${missing[*]} nginx; run as root to have them installed"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    [ ${#missing[@]} -eq 0 ] || apt-get install -y -q --no-install-recommends "${missing[@]}"
    if ! command -v nginx >/dev/null; then
      apt-get install -y -q --no-install-recommends nginx-light ||
        apt-get install -y -q --no-install-recommends nginx
    fi
  fi
  for p in wrk nginx cc taskset timeout; do
    command -v "$p" >/dev/null || die "$p is still missing"
  done
  if ((WINE_BARE)); then
    command -v wine >/dev/null || die "wine is missing (scripts/setup.sh all installs it)"
  fi

  if [ -z "$BARE" ] && [ -z "$STANDIN" ]; then
    say "building bare..."
    if ! (cd "$repo" && cmake --preset linux -DBARE_BUILD_TESTS=OFF &&
      cmake --build --preset linux --target bare -j"$(nproc)") >"$WORK/build.log" 2>&1; then
      tail -n 40 "$WORK/build.log" >&2
      die "bare did not build (log above)"
    fi
  fi
  cc -O2 -Wall -o "$WORK/conns" "$here/conns.c" || die "could not compile conns.c"
  cc -O2 -Wall -o "$WORK/heads" "$here/heads.c" || die "could not compile heads.c"
}

# ---------------------------------------------------------------- processes
SRV_PID='' SRV_KIND='' TOOL_PID='' CHILD_PID=''

alive() {
  local s
  s=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$s" ] && [ "$s" != Z ]
}

children() { cat "/proc/$1/task/$1/children" 2>/dev/null || true; }

stop_pid() { # pid [tenths of a second to wait]: TERM, then KILL
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < ${2:-50}; i++)); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

stop_server() {
  [ -n "$SRV_PID" ] || return 0
  local kids k
  kids=$(children "$SRV_PID")
  stop_pid "$SRV_PID"
  # nginx workers outlive a master that was killed outright.
  for k in $kids; do
    if alive "$k" && grep -q nginx "/proc/$k/cmdline" 2>/dev/null; then kill -KILL "$k" 2>/dev/null || true; fi
  done
  SRV_PID=''
}

cleanup() {
  trap - EXIT INT TERM
  # Long enough for the measuring shell to stop its own processes first.
  if [ -n "$CHILD_PID" ]; then stop_pid "$CHILD_PID" 300; fi
  if [ -n "$TOOL_PID" ]; then stop_pid "$TOOL_PID"; fi
  stop_server
  if ((WINE_BARE)) && [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${WORK_OWNED:-}" ]; then rm -rf "$WORK"; fi
}

# ---------------------------------------------------------------- servers
nginx_conf() { # dir port workers
  cat >"$1/nginx.conf" <<EOF
worker_processes $3;
worker_rlimit_nofile $NOFILE;
daemon off;
pid nginx.pid;
error_log error.log warn;
events {
    worker_connections $((BIG + 1024));
}
http {
    access_log off;
    default_type text/plain;
    charset utf-8;
    keepalive_requests 1000000000;
    keepalive_timeout 3600s;
    client_body_temp_path body;
    proxy_temp_path proxy;
    fastcgi_temp_path fastcgi;
    uwsgi_temp_path uwsgi;
    scgi_temp_path scgi;
    server {
        # reuseport spreads connections evenly over the workers, as a tuned
        # nginx would; the backlog lets 10,000 connections arrive at once.
        listen 127.0.0.1:$2 backlog=4096 reuseport;
        location / {
            return 404 "Not Found";
        }
    }
}
EOF
}

port_busy() { timeout 1 bash -c ": </dev/tcp/127.0.0.1/$1" 2>/dev/null; }

start_server() { # kind(bare|nginx) cpuset ncpus
  local kind=$1 cpus=$2 n=$3 port log dir i
  if [ "$kind" = bare ]; then port=$BARE_PORT; else port=$NGINX_PORT; fi
  port_busy "$port" && die "something already listens on 127.0.0.1:$port; stop it or leave BENCH_NETNS at 1"
  if [ "$kind" = nginx ] || [ -n "$STANDIN" ]; then
    dir=$WORK/nginx-$port-$n
    mkdir -p "$dir"
    nginx_conf "$dir" "$port" "$n"
    log=$dir/error.log
    taskset -c "$cpus" nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" </dev/null >>"$log" 2>&1 7>&- &
    SRV_KIND=nginx
  else
    log=$WORK/bare.log
    # Held open by this script alone, so that bare's input ends only when the
    # script is gone, however it went.
    if ((WINE_BARE)); then
      taskset -c "$cpus" wine "$BARE" <"$WORK/stdin" >>"$log" 2>&1 7>&- &
    else
      taskset -c "$cpus" "$BARE" <"$WORK/stdin" >>"$log" 2>&1 7>&- &
    fi
    SRV_KIND=bare
  fi
  SRV_PID=$!
  for ((i = 0; ; i++)); do
    if ! alive "$SRV_PID"; then
      tail -n 20 "$log" >&2
      die "$kind exited right after starting (log above)"
    fi
    if "$WORK/conns" 127.0.0.1 "$port" 1 0 2 >"$WORK/probe" 2>&1; then break; fi
    ((i < 100)) || die "$kind did not answer on port $port within 10 s"
    sleep 0.1
  done
  if ! grep -q "status='HTTP/1.1 404 Not Found' body='Not Found'" "$WORK/probe"; then
    say "  note: $kind answered: $(head -n 1 "$WORK/probe")"
  fi
  if [ "$SRV_KIND" = nginx ]; then
    for ((i = 0; i < 50; i++)); do
      [ "$(children "$SRV_PID" | wc -w)" -ge "$n" ] && break
      sleep 0.1
    done
  fi
}

server_pids() { echo "$SRV_PID" $([ "$SRV_KIND" = nginx ] && children "$SRV_PID"); }

rss_kib() { # resident size of the server: nginx's master and workers summed
  local p total=0 v
  for p in $(server_pids); do
    v=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$p/status" 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# The server's committed memory: its private writable mappings, which Linux
# counts against its commit limit whether or not they were written to. Wine
# maps a Windows program's committed memory so too. Summed as rss_kib does.
committed_kib() {
  local p
  for p in $(server_pids); do cat "/proc/$p/maps" 2>/dev/null || true; done |
    awk 'function hex(s, i, n) { n = 0; for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return n }
      $2 ~ /^.w.p/ { split($1, a, "-"); total += hex(a[2]) - hex(a[1]) }
      END { printf "%d\n", total / 1024 }'
}

port_of() { if [ "$1" = bare ]; then echo "$BARE_PORT"; else echo "$NGINX_PORT"; fi; }

# ---------------------------------------------------------------- load
threads_for() { # connections cpus: the most threads that divide the connections evenly
  local t
  for ((t = $2; t > 1; t--)); do ((${1} % t == 0)) && break; done
  echo "$t"
}

declare -A R

# Per CPU: id, busy ticks (steal counts as busy: the CPU was not ours), idle ticks.
cpu_snap() { awk '/^cpu[0-9]/ { print substr($1, 4), $2 + $3 + $4 + $7 + $8 + $9, $5 + $6 }' /proc/stat; }

# Connections this network namespace has opened so far: tells whether a server
# asked to close after each answer really did.
tcp_opens() { awk '/^Tcp:/ { if (!n) { for (i = 1; i <= NF; i++) if ($i == "ActiveOpens") c = i; n = 1 } else print $c }' /proc/net/snmp; }

busy_pct() { # before after cpus(comma separated)
  awk -v set="$3" 'BEGIN { n = split(set, c, ","); for (i = 1; i <= n; i++) want[c[i]] = 1 }
    FNR == NR { b[$1] = $2; d[$1] = $3; next }
    ($1 in want) { busy += $2 - b[$1]; idle += $3 - d[$1] }
    END { printf "%.0f\n", (busy + idle) ? 100 * busy / (busy + idle) : 0 }' "$1" "$2"
}

run_wrk() { # seconds port connections wrk-cpuset wrk-ncpus close(0|1) server-cpuset
  local secs=$1 args rc=0 line kv opens out=$WORK/wrk.out
  shift
  args=(-t"$(threads_for "$2" "$4")" -c"$2" -d"${secs}s" --latency -s "$here/report.lua")
  [ "$5" = 1 ] && args+=(-H "Connection: close")
  cpu_snap >"$WORK/cpu.before"
  opens=$(tcp_opens)
  taskset -c "$3" timeout -k 5 $((secs + 60)) wrk "${args[@]}" "http://127.0.0.1:$1/" >"$out" 2>&1 &
  TOOL_PID=$!
  wait "$TOOL_PID" || rc=$?
  TOOL_PID=''
  cpu_snap >"$WORK/cpu.after"
  opens=$(($(tcp_opens) - opens))
  line=$(grep '^RESULT ' "$out" || true)
  if [ -z "$line" ]; then
    cat "$out" >&2
    die "wrk gave no result (exit $rc; output above)"
  fi
  R=()
  for kv in ${line#RESULT }; do R[${kv%%=*}]=${kv#*=}; done
  R[rps]=$(awk -v r="${R[requests]}" -v d="${R[duration_us]}" 'BEGIN { printf "%.0f", r * 1e6 / d }')
  R[errors]=$((R[connect] + R[read] + R[write] + R[timeout]))
  R[server_busy]=$(busy_pct "$WORK/cpu.before" "$WORK/cpu.after" "$6")
  R[wrk_busy]=$(busy_pct "$WORK/cpu.before" "$WORK/cpu.after" "$3")
  R[per_conn]=$(awk -v r="${R[requests]}" -v o="$opens" 'BEGIN { printf "%.2f", (o > 0 ? r / o : 0) }')
}

# ---------------------------------------------------------------- figures
declare -A FIG # "key/server" -> values of every round, space separated

add() { FIG[$1/$2]="${FIG[$1/$2]:-} $3"; }

median() { printf '%s\n' $1 | sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print a[(NR + 1) / 2]; else printf "%.0f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
maxof() { printf '%s\n' $1 | sort -g | tail -n 1; }
minof() { printf '%s\n' $1 | sort -g | head -n 1; }

fmt_us() { awk -v u="$1" 'BEGIN { if (u == "") print "-"; else if (u < 1000) printf "%d us\n", u; else if (u < 1e6) printf "%.2f ms\n", u / 1000; else printf "%.2f s\n", u / 1e6 }'; }
fmt_int() { if [ -n "$1" ]; then sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; else echo -; fi; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f\n", a / b }'; }

# Odd rounds start with bare, even rounds with nginx, so that neither always
# meets the machine in the state the other left it in.
order() { if (($1 % 2)); then echo bare nginx; else echo nginx bare; fi; }

measure_load() { # key server-cpus n wrk-cpus wrk-n connections close
  local key=$1 r s
  for ((r = 1; r <= ROUNDS; r++)); do
    for s in $(order "$r"); do
      start_server "$s" "$2" "$3"
      # Unmeasured: the server's first requests pay for page faults and the
      # kernel's first sockets for its caches.
      ((WARMUP == 0)) || run_wrk "$WARMUP" "$(port_of "$s")" "$6" "$4" "$5" "$7" "$2"
      run_wrk "$DURATION" "$(port_of "$s")" "$6" "$4" "$5" "$7" "$2"
      stop_server
      add "$key/rps" "$s" "${R[rps]}"
      add "$key/p99" "$s" "${R[p99_us]}"
      add "$key/err" "$s" "${R[errors]}"
      add "$key/wrkbusy" "$s" "${R[wrk_busy]}"
      add "$key/perconn" "$s" "${R[per_conn]}"
      local errs=${R[errors]}
      ((errs == 0)) || errs="$errs (connect ${R[connect]}, read ${R[read]}, write ${R[write]}, timeout ${R[timeout]})"
      printf '  round %d  %-5s %9s req/s  p99 %-9s  req/conn %-8s  CPU busy: server %3s%%, wrk %3s%%  errors %s\n' \
        "$r" "$s" "$(fmt_int "${R[rps]}")" "$(fmt_us "${R[p99_us]}")" "${R[per_conn]}" \
        "${R[server_busy]}" "${R[wrk_busy]}" "$errs"
    done
  done
}

# Opens connections with conns.c and holds them; returns once they are all
# set up, and a second more has passed. Its report is in $WORK/conns.out.
hold_connections() { # client-cpus port connections shape
  local i
  rm -f "$WORK/conns.out"
  taskset -c "$1" "$WORK/conns" 127.0.0.1 "$2" "$3" 120 60 "$4" >"$WORK/conns.out" 2>&1 &
  TOOL_PID=$!
  for ((i = 0; i < 900; i++)); do
    grep -qs '^ready' "$WORK/conns.out" && break
    alive "$TOOL_PID" || break
    sleep 0.1
  done
  grep -q '^ready' "$WORK/conns.out" || { cat "$WORK/conns.out" >&2; die "the connection client did not get ready"; }
  sleep 1
}

# A fresh server's memory, idle and then with connections that each sent
# SHAPE (see conns.c) and are held open. Sets H (KiB, bytes per connection).
declare -A H
measure_held() { # server server-cpus n client-cpus connections shape
  local port open
  port=$(port_of "$1")
  start_server "$1" "$2" "$3"
  sleep 1
  H[rss_idle]=$(rss_kib) H[committed_idle]=$(committed_kib)
  hold_connections "$4" "$port" "$5" "$6"
  H[rss_with]=$(rss_kib) H[committed_with]=$(committed_kib)
  kill -USR1 "$TOOL_PID" 2>/dev/null || true
  wait "$TOOL_PID" 2>/dev/null || true
  TOOL_PID=''
  stop_server
  open=$(sed -n 's/^open=\([0-9]*\).*/\1/p' "$WORK/conns.out")
  H[ok]=$(sed -n 's/^ready ok=\([0-9]*\).*/\1/p' "$WORK/conns.out")
  H[sent]=$(sed -n 's/^ready .* sent=\([0-9]*\).*/\1/p' "$WORK/conns.out")
  ((H[ok] > 0)) || die "no connection was set up: $(head -n 1 "$WORK/conns.out")"
  grep -q "^ready ok=$5 failed=0 " "$WORK/conns.out" || say "  note: $(head -n 1 "$WORK/conns.out")"
  [ "${open:-0}" = "$5" ] || say "  note: only ${open:-0} of $5 connections were still open when memory was read"
  H[rss_per]=$(((H[rss_with] - H[rss_idle]) * 1024 / H[ok]))
  H[committed_per]=$(((H[committed_with] - H[committed_idle]) * 1024 / H[ok]))
}

measure_memory() { # server-cpus n client-cpus
  local r s
  for ((r = 1; r <= ROUNDS; r++)); do
    for s in $(order "$r"); do
      measure_held "$s" "$1" "$2" "$3" "$BIG" get
      add mem/idle "$s" "${H[rss_idle]}"
      add mem/with "$s" "${H[rss_with]}"
      add mem/per "$s" "${H[rss_per]}"
      add mem/cper "$s" "${H[committed_per]}"
      printf '  round %d  %-5s RSS idle %6d KiB, with %d connections %6d KiB: %4d bytes per connection (committed: %d)\n' \
        "$r" "$s" "${H[rss_idle]}" "${H[ok]}" "${H[rss_with]}" "${H[rss_per]}" "${H[committed_per]}"
    done
  done
}

# Bursts of large heads, all at once, each followed by a pause in which their
# connections end: one that fills the head allowance with one field, one that
# fills it with short field lines (both answered 431), and whole heads of
# short field lines just within it (answered 404). bare alone: nginx refuses
# such heads long before they are this large, so its memory says nothing here.
HEAD_BURSTS=("1060000 long" "1060000 many" "1048000 many")

measure_heads() { # server-cpus n client-cpus
  local r before after b peak cbefore cafter cpeak
  for ((r = 1; r <= ROUNDS; r++)); do
    start_server bare "$1" "$2"
    sleep 1
    before=$(rss_kib) peak=0 cbefore=$(committed_kib) cpeak=0
    for b in "${HEAD_BURSTS[@]}"; do
      # shellcheck disable=SC2086
      taskset -c "$3" "$WORK/heads" 127.0.0.1 "$BARE_PORT" "$HEAD_CONNS" $b 120 >"$WORK/heads.out" 2>&1 || true
      grep -q "^done answered=$HEAD_CONNS failed=0 " "$WORK/heads.out" || say "  note: burst '$b': $(head -n 1 "$WORK/heads.out")"
      # The half-close wait after a 431 lasts half a second.
      sleep 1
      after=$(rss_kib) cafter=$(committed_kib)
      ((after - before > peak)) && peak=$((after - before))
      ((cafter - cbefore > cpeak)) && cpeak=$((cafter - cbefore))
    done
    stop_server
    add heads/before bare "$before"
    add heads/after bare "$after"
    add heads/growth bare "$peak"
    add heads/cgrowth bare "$cpeak"
    printf '  round %d  bare  RSS before %6d KiB, after the bursts %6d KiB: at most %d KiB more after a burst (committed: %d KiB before, at most %d KiB more)\n' \
      "$r" "$before" "$after" "$peak" "$cbefore" "$cpeak"
  done
}

# Connections that each send a few kilobytes of a head and then wait, as a
# slow client does: the memory bare commits for them must grow with what they
# sent. bare alone, a fresh server for each kind of head.
SLOW_SHAPES=(field fields target body second)
declare -A SLOW_TITLE=(
  [field]="9 KB field"
  [fields]="535 fields a:b"
  [target]="9 KB target"
  [body]="600 fields, no body"
  [second]="300 fields, then more"
)

measure_slow() { # server-cpus n client-cpus
  local r shape
  for ((r = 1; r <= ROUNDS; r++)); do
    for shape in "${SLOW_SHAPES[@]}"; do
      measure_held bare "$1" "$2" "$3" "$SLOW_CONNS" "$shape"
      add "slow/$shape/per" bare "${H[committed_per]}"
      add "slow/$shape/rss" bare "${H[rss_per]}"
      SLOW_SENT[$shape]=${H[sent]}
      printf '  round %d  %-22s %6d bytes sent, on %d connections: committed %7d, resident %7d bytes per connection (goal %d)\n' \
        "$r" "${SLOW_TITLE[$shape]}" "${H[sent]}" "${H[ok]}" "${H[committed_per]}" "${H[rss_per]}" "$((8 * H[sent] + 32768))"
    done
  done
}
declare -A SLOW_SENT

# ---------------------------------------------------------------- report
ROWS=()
row() { ROWS+=("$(printf '%-48s %13s %13s %7s  %-9s %s' "$@")"); }

verdict() { if awk "BEGIN { exit !($1) }"; then echo PASS; else echo MISS; fi; }

report_load() { # key title target-ratio with-p99(0|1) errors-target(0|1) one-request-per-connection(0|1)
  local b n rb pb pn bad=
  # The best round of each: on a shared machine, disturbances only ever make
  # figures worse.
  b=$(maxof "${FIG[$1/rps/bare]:-}") n=$(maxof "${FIG[$1/rps/nginx]:-}")
  [ -n "$b" ] || return 0
  # A load generator that used up its CPUs capped the figure, not the server.
  if (($(maxof "${FIG[$1/wrkbusy/bare]} ${FIG[$1/wrkbusy/nginx]}") >= 95)); then
    WRK_BOUND+=("$2")
  fi
  rb=$(ratio "$b" "$n")
  if [ "${6:-0}" = 1 ]; then
    pb=$(maxof "${FIG[$1/perconn/bare]}") pn=$(maxof "${FIG[$1/perconn/nginx]}")
    if awk "BEGIN { exit !($pb > 1.05) }"; then
      bad=0
      NOTES+=("$2: bare answered up to $pb requests per connection although every request asked it to close, so its figures are not those of a new connection per request (marked MISS)")
    fi
  fi
  if [ "$3" = - ]; then
    row "$2  req/s" "$(fmt_int "$b")" "$(fmt_int "$n")" "$rb" "" ""
  else
    row "$2  req/s" "$(fmt_int "$b")" "$(fmt_int "$n")" "$rb" ">= $3" "$(verdict "${bad:-$rb >= $3}")"
  fi
  if [ "$4" = 1 ] || [ "$5" = 1 ]; then
    b=$(minof "${FIG[$1/p99/bare]}") n=$(minof "${FIG[$1/p99/nginx]}")
    if [ "$4" = 1 ]; then
      row "$2  p99" "$(fmt_us "$b")" "$(fmt_us "$n")" "$(ratio "$b" "$n")" "<= nginx" "$(verdict "${bad:-$b <= $n}")"
    else
      row "$2  p99" "$(fmt_us "$b")" "$(fmt_us "$n")" "$(ratio "$b" "$n")" "" ""
    fi
  fi
  if [ "${6:-0}" = 1 ]; then
    row "$2  req/conn" "$pb" "$pn" "" "" ""
  fi
  if [ "$5" = 1 ]; then
    b=$(maxof "${FIG[$1/err/bare]}") n=$(maxof "${FIG[$1/err/nginx]}")
    row "$2  errors" "$b" "$n" "" "0" "$(verdict "$b == 0")"
  fi
}

report() {
  local b n
  say ""
  say "== Results: $ROUNDS round(s) of $DURATION s per figure =="
  ROWS=()
  WRK_BOUND=()
  row "" "$BARE_LABEL" "nginx" "ratio" "target" ""
  report_load s1 "1) 1 CPU, keep-alive, 64 conn" 1.2 0 0
  report_load s2a "2) $K4 CPU, keep-alive, 64 conn" 1.0 1 0
  report_load s2b "2) $K4 CPU, keep-alive, 1000 conn" 1.0 1 0
  report_load s2c "2) $K4 CPU, new conn per request, 64 conn" 1.0 1 0 1
  report_load s3 "3) $K4 CPU, keep-alive, $BIG conn" - 0 1
  b=$(median "${FIG[mem/per/bare]:-}") n=$(median "${FIG[mem/per/nginx]:-}")
  if [ -n "$b" ]; then
    row "4) RSS idle (KiB)" "$(median "${FIG[mem/idle/bare]}")" "$(median "${FIG[mem/idle/nginx]}")" "" "" ""
    row "4) RSS with $BIG idle conn (KiB)" "$(median "${FIG[mem/with/bare]}")" "$(median "${FIG[mem/with/nginx]}")" "" "" ""
    row "4) bytes per idle connection" "$b" "$n" "$(ratio "$b" "$n")" "<= 1024" "$(verdict "$b <= 1024")"
    row "4) committed bytes per idle connection" "$(median "${FIG[mem/cper/bare]}")" "$(median "${FIG[mem/cper/nginx]}")" "" "" ""
  fi
  b=$(maxof "${FIG[heads/growth/bare]:-}")
  if [ -n "$b" ]; then
    row "5) RSS before large heads (KiB)" "$(median "${FIG[heads/before/bare]}")" "-" "" "" ""
    row "5) RSS after them (KiB)" "$(median "${FIG[heads/after/bare]}")" "-" "" "" ""
    row "5) most kept after a burst (KiB)" "$b" "-" "" "<= 16384" "$(verdict "$b <= 16384")"
    b=$(maxof "${FIG[heads/cgrowth/bare]}")
    row "5) most committed kept after a burst (KiB)" "$b" "-" "" "<= 16384" "$(verdict "$b <= 16384")"
  fi
  local shape goal
  for shape in "${SLOW_SHAPES[@]}"; do
    b=$(maxof "${FIG[slow/$shape/per/bare]:-}")
    [ -n "$b" ] || continue
    goal=$((8 * SLOW_SENT[$shape] + 32768))
    row "6) ${SLOW_TITLE[$shape]}: committed B/conn" "$b" "-" "" "<= $goal" "$(verdict "$b <= $goal")"
    row "6) ${SLOW_TITLE[$shape]}: resident B/conn" "$(median "${FIG[slow/$shape/rss/bare]}")" "-" "" "" ""
  done
  printf '%s\n' "${ROWS[@]}"
  say ""
  say "req/s and p99: the best round; errors (connect, read, write, timeout) and req/conn (requests"
  say "per connection): the worst round; memory: the median round, but what is kept after large"
  say "heads and what is committed for unfinished heads: the worst. nginx's RSS is its master and"
  say "workers summed; the kernel's socket memory is in no RSS. The goal for an unfinished head is"
  say "8 times the bytes sent on its connection, plus 32 KiB."
  [ -z "$STANDIN" ] || say "The bare column is a second nginx standing in for bare (BENCH_STANDIN=nginx): its verdicts mean nothing."
  local list=''
  for b in "${WRK_BOUND[@]}"; do list+="${list:+; }$b"; done
  [ -z "$list" ] || NOTES+=("wrk's CPUs were 95% busy or more in: $list. There wrk may have capped the figures and pulled the ratio towards 1.")
  for b in "${NOTES[@]}"; do say "note: $b"; done
}

# ---------------------------------------------------------------- main
cpu_list() { # the CPUs this process may run on, one per line
  local part
  IFS=, read -ra parts <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

join() { local IFS=,; echo "$*"; }

if [ -z "${BENCH_PREPARED:-}" ]; then
  WORK=$(mktemp -d -t bare-bench.XXXXXX)
  export WORK
  WORK_OWNED=1
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  prepare
  if [ "$NETNS" = 1 ] && unshare -n true 2>/dev/null; then
    # A private network namespace: port 3232 cannot collide with a bare that
    # someone runs on this machine, and loopback is all it has.
    # In the background, so that this shell can act on Ctrl+C at once and
    # hand the measuring shell a TERM, on which it stops what it started.
    BENCH_PREPARED=1 BENCH_IN_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0"' "$0" &
    CHILD_PID=$!
    rc=0
    wait "$CHILD_PID" || rc=$?
    CHILD_PID=''
    exit "$rc"
  fi
fi
# From here on, when started by the block above, the parent removes $WORK.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Enough descriptors for every connection on each side, plus a margin.
NOFILE=$((BIG + 4096))
((NOFILE >= 65536)) || NOFILE=65536
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && ((hard < NOFILE)); then ulimit -Hn "$NOFILE" 2>/dev/null || true; fi
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && ((hard < NOFILE)); then NOFILE=$hard; fi
ulimit -Sn "$NOFILE"
((NOFILE >= BIG + 1024)) || die "open files are limited to $NOFILE, too few for $BIG connections (run as root)"

BARE=${BARE:-$repo/build/linux/bare}
mkfifo "$WORK/stdin"
exec 7<>"$WORK/stdin"

if ((WINE_BARE)); then
  # A prefix of its own, and one Wine server for the whole run, started
  # before the program so that none of its helpers holds the program's output.
  export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  unset DISPLAY
  mkdir -p "$WINEPREFIX"
  say "preparing a Wine prefix..."
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot </dev/null >/dev/null 2>&1 || true
fi

mapfile -t CPUS < <(cpu_list)
NCPU=${#CPUS[@]}
NOTES=()
BARE_LABEL=bare
[ -z "$STANDIN" ] || BARE_LABEL="bare (nginx)"

# The server and wrk never share a CPU, so that neither's work is counted
# against the other; what is left after the server's CPUs all goes to wrk.
if ((NCPU >= 2)); then
  S1=${CPUS[0]} W1=$(join "${CPUS[@]:1}") WN1=$((NCPU - 1))
else
  S1='' NOTES+=("scenario 1 needs 2 CPUs (one for the server, one for wrk); this machine lets us use $NCPU")
fi
K4=$WANT_CPUS
if ((NCPU < K4 + 1)); then
  K4=$((NCPU / 2))
  ((K4 >= 1)) || K4=1
  NOTES+=("only $NCPU CPUs: scenarios 2 to 6 ran the servers on $K4 CPU(s) instead of $WANT_CPUS")
fi
S4=$(join "${CPUS[@]:0:K4}")
if ((NCPU > K4)); then
  W4=$(join "${CPUS[@]:K4}") WN4=$((NCPU - K4))
else
  W4=$S4 WN4=$K4
  NOTES+=("wrk shares the server's CPU in scenarios 2 to 6")
fi
((WN4 >= K4)) || NOTES+=("wrk has $WN4 CPU(s) against the server's $K4 in scenarios 2 and 3: it may be the limit")

ports_free=1
port_busy "$BARE_PORT" && ports_free=0
port_busy "$NGINX_PORT" && ports_free=0
((ports_free)) || die "port $BARE_PORT or $NGINX_PORT is already in use on 127.0.0.1"
read -r lo hi </proc/sys/net/ipv4/ip_local_port_range
((hi - lo + 1 >= BIG + 1000)) || NOTES+=("only $((hi - lo + 1)) local ports for outgoing connections")

revision=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo none)
[ -z "$(git -C "$repo" status --porcelain 2>/dev/null)" ] || revision="$revision (with uncommitted changes)"
say "== bare against nginx, $(date -u '+%Y-%m-%d %H:%M UTC') =="
say "machine: $NCPU CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)), Linux $(uname -r)"
if [ -n "$STANDIN" ]; then
  what="a second nginx stands in for it"
elif [ -n "${BENCH_BARE:-}" ]; then
  what="$BARE"
else
  what="revision $revision"
fi
say "bare: $what; $(nginx -v 2>&1 | sed 's/^nginx version: //'); $(wrk -v 2>&1 | head -n 1 | cut -d' ' -f1-2)"
say "open files: $NOFILE; private network namespace: ${BENCH_IN_NETNS:-no}"
if [ -n "$S1" ]; then plan1="server on CPU $S1, wrk on $W1"; else plan1="not possible"; fi
say "1 server CPU: $plan1; $K4 server CPU(s): server on $S4, wrk on $W4"

for sc in $SCENARIOS; do
  case $sc in
  1)
    [ -n "$S1" ] || continue
    say "-- 1) one server CPU, keep-alive, 64 connections"
    measure_load s1 "$S1" 1 "$W1" "$WN1" 64 0
    ;;
  2)
    say "-- 2) $K4 server CPUs, keep-alive, 64 connections"
    measure_load s2a "$S4" "$K4" "$W4" "$WN4" 64 0
    say "-- 2) $K4 server CPUs, keep-alive, 1000 connections"
    measure_load s2b "$S4" "$K4" "$W4" "$WN4" 1000 0
    say "-- 2) $K4 server CPUs, a new connection per request, 64 connections"
    measure_load s2c "$S4" "$K4" "$W4" "$WN4" 64 1
    ;;
  3)
    say "-- 3) $K4 server CPUs, keep-alive, $BIG connections"
    measure_load s3 "$S4" "$K4" "$W4" "$WN4" "$BIG" 0
    ;;
  4)
    say "-- 4) memory: $K4 server CPUs, idle, then $BIG idle keep-alive connections"
    measure_memory "$S4" "$K4" "$W4"
    ;;
  5)
    say "-- 5) memory kept: $K4 server CPUs, bursts of $HEAD_CONNS large heads at once"
    measure_heads "$S4" "$K4" "$W4"
    ;;
  6)
    say "-- 6) memory committed: $K4 server CPUs, $SLOW_CONNS connections each holding an unfinished head"
    measure_slow "$S4" "$K4" "$W4"
    ;;
  esac
done
report
