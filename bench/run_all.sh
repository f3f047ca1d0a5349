#!/usr/bin/env bash
# Prints Norvane's benchmark figures beside their yardsticks (make bench). Takes the build
# folder, and optionally a build folder without Qt (NORVANE_WITH_QT=OFF) for the memory figure.
# Not a test: nothing fails on a slow machine; read the ratios against the targets.
#   poll throughput: wrk, keep-alive, 1 and 10 connections, robot connected or not, against
#                    nginx with one worker serving a body of the same size (target >= 1.0x)
#   motion latency:  request to answer with a buggy that acknowledges at once, against a bare
#                    loopback round trip (target p50 within 100 us of it, p99 under 1 ms); and a
#                    motion's time over a poll's, norvane beside the baseline's program, each with
#                    a TCP robot that acknowledges at once, in paired rounds (target: within 1.1x)
#   idle CPU:        norvane over 10 s, without robot, with one, after the robot closed its end
#                    (target 0)
#   waits while the robot moves: the wait for a poll's answer while a long move is outstanding
#                    and from the stop sign's /reset_all to SetMotors 0 0 at the robot (targets:
#                    p99 under 2 ms each), and polls a second on one connection; the programs
#                    measured by the same benchmark, norvane beside the program of the bridge
#                    before requests could wait on their own connection (the commit
#                    BENCH_BASELINE, built here)
#   memory:          resident set of the headless norvane while the editor polls it, the Qt
#                    build's beside the build's without Qt (goal for the latter: under 10 MB)
#   Scratch 3 blocks in Chromium, through norvane beside over Bluetooth in the browser (the
#                    stand-in serial port): a motion's bytes at the robot after the block starts,
#                    the block's end after the acknowledgement, a sensor value's age when read,
#                    and what the browser's way adds to the robot's round trip (target: p50 under
#                    2 ms); tests/scratch3/browser/browser_bench.js
set -euo pipefail

build=${1:?usage: bench/run_all.sh BUILD_DIR [BUILD_DIR_WITHOUT_QT]}
headless_build=${2:-}
norvane=$build/app/norvane
sim=$build/sim/norvane-sim
latency=$build/bench/bench_motion_latency
duration=${BENCH_SECONDS:-5}
work=$(mktemp -d)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Until the program that writes LOG says it has connected its robot.
wait_for_robot() {  # log
  for _ in $(seq 100); do
    grep -qF 'Connected! (try scratch)' "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the program of $1 did not connect its robot:" >&2
  cat "$1" >&2
  return 1
}

# Requests per second that wrk reports for URL with CONNECTIONS keep-alive connections.
requests_per_second() {
  wrk -t1 -c"$2" -d"${duration}s" "$1" | awk '/Requests\/sec/ {print $2}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

body_size() {
  curl -s -o /dev/null -w '%{size_download}' "$1"
}

start_norvane() {  # port, extra arguments...
  local port=$1
  shift
  "$norvane" --headless -port "$port" "$@" >"$work/norvane-$port.log" 2>&1 &
  pids+=($!)
  last_pid=$!
  wait_for_port "$port"
}

start_nginx() {  # port, body size
  local port=$1 size=$2 root=$work/nginx-$1
  mkdir -p "$root/html"
  head -c "$size" /dev/zero | tr '\0' 'x' >"$root/html/poll"
  cat >"$root/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $root/nginx.pid;
error_log $root/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $root; proxy_temp_path $root; fastcgi_temp_path $root;
  uwsgi_temp_path $root; scgi_temp_path $root;
  default_type text/html;
  server { listen 127.0.0.1:$port; root $root/html; }
}
CONF
  nginx -c "$root/nginx.conf" -p "$root" &
  pids+=($!)
  wait_for_port "$port"
}

# "RSS, peak RSS" of a headless norvane (the program given) with the virtual buggy connected,
# after two seconds of the editor's polling and while it goes on.
serving_memory() {
  local port pid poller
  port=$(free_port)
  "$1" --headless --connect simulator -port "$port" >"$work/memory-$port.log" 2>&1 &
  pid=$!
  pids+=($pid)
  wait_for_port "$port"
  wrk -t1 -c1 -d4s "http://127.0.0.1:$port/poll" >/dev/null &
  poller=$!
  sleep 2
  awk '/^VmRSS:/ {rss = $2} /^VmHWM:/ {peak = $2}
       END { printf "%6.1f MB, peak %6.1f MB", rss / 1024, peak / 1024 }' "/proc/$pid/status"
  wait "$poller"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

cpu_ticks() {  # user + system clock ticks of a process
  awk '{print $14 + $15}' "/proc/$1/stat"
}

idle_cpu() {  # pid: CPU seconds used over 10 s
  local before after
  before=$(cpu_ticks "$1")
  sleep 10
  after=$(cpu_ticks "$1")
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f s (%d ticks)", t / hz, t }'
}

echo "== Poll throughput (wrk, ${duration}s per run, keep-alive) =="
printf '%-44s %6s %12s %12s %8s\n' case conns norvane nginx ratio
# The virtual buggy in norvane's own process, and as norvane-sim over TCP (its work then runs
# in a process of its own, as a real robot's does on the robot).
sim_port=$(free_port)
"$sim" --listen "127.0.0.1:$sim_port" >"$work/sim-tcp.log" 2>&1 &
pids+=($!)
wait_for_port "$sim_port"
for robot in none simulator "tcp:127.0.0.1:$sim_port"; do
  port=$(free_port)
  if [ "$robot" = none ]; then
    start_norvane "$port"
  else
    start_norvane "$port" --connect "$robot"
    wait_for_robot "$work/norvane-$port.log"
  fi
  norvane_pid=$last_pid
  size=$(body_size "http://127.0.0.1:$port/poll")
  nginx_port=$(free_port)
  start_nginx "$nginx_port" "$size"
  nginx_pid=${pids[-1]}
  for conns in 1 10; do
    ours=$(requests_per_second "http://127.0.0.1:$port/poll" "$conns")
    theirs=$(requests_per_second "http://127.0.0.1:$nginx_port/poll" "$conns")
    printf '%-44s %6s %12s %12s %7sx\n' "robot: $robot, body $size B" "$conns" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
  done
  kill "$norvane_pid" "$nginx_pid"
  wait "$norvane_pid" "$nginx_pid" 2>/dev/null || true
done

# The bridge before requests could wait on their own connection, its program and its own motion
# benchmark, built once per commit beside the build folder; today's benchmarks of the programs
# drive its program as they drive today's.
repo=$(cd "$(dirname "$0")/.." && pwd)
baseline_commit=${BENCH_BASELINE:-21d858ac95b32d9c1f3c4c75f814b6dd7b4830cc}
baseline=$build/bench-baseline/$baseline_commit
build_baseline() {
  if [ ! -f "$baseline/build/build.ninja" ]; then
    rm -rf "$baseline"
    mkdir -p "$baseline/src"
    git -C "$repo" archive "$baseline_commit" | tar -x -C "$baseline/src" || return 1
    # With Qt, as the baseline's program then needed it; it runs with --headless here.
    cmake -S "$baseline/src" -B "$baseline/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      >"$baseline/build.log" 2>&1 || return 1
  fi
  # Its own motion benchmark, and its program, which today's benchmarks of the programs drive.
  cmake --build "$baseline/build" -j "${JOBS:-2}" --target bench_motion_latency norvane \
    >>"$baseline/build.log" 2>&1
}
have_baseline=yes
echo
echo "(building the baseline, commit ${baseline_commit:0:12})"
build_baseline || { have_baseline=no; echo "baseline could not be built: see $baseline/build.log"; }

echo
echo "== Motion latency (virtual buggy acknowledging at once) =="
"$latency"
if [ "$have_baseline" = yes ]; then
  echo "-- the same, baseline ${baseline_commit:0:12} --"
  "$baseline/build/bench/bench_motion_latency"
fi

echo
echo "== A motion's time over a poll's, the programs side by side (target: within 1.1x) =="
if [ "$have_baseline" = yes ]; then
  pair_ports=()
  for program in "$norvane" "$baseline/build/app/norvane"; do
    robot_port=$(free_port)
    "$sim" --listen "127.0.0.1:$robot_port" --ack-delay 0 >"$work/pair-sim-$robot_port.log" 2>&1 &
    pids+=($!)
    wait_for_port "$robot_port"
    port=$(free_port)
    "$program" --headless --connect "tcp:127.0.0.1:$robot_port" -port "$port" \
      >"$work/pair-$port.log" 2>&1 &
    pids+=($!)
    wait_for_port "$port"
    wait_for_robot "$work/pair-$port.log"
    pair_ports+=("$port")
  done
  echo "(now: port ${pair_ports[0]}; baseline ${baseline_commit:0:12}: port ${pair_ports[1]})"
  "$build/bench/bench_motion_against_poll" "${BENCH_ROUNDS:-26}" 500 "${pair_ports[@]}"
else
  echo "no baseline to compare with"
fi

echo
echo "== Waits while the robot moves (targets: p99 under 2000 us) =="
now_figures=$("$build/bench/bench_wait_latency" "$norvane")
before_figures=""
[ "$have_baseline" = yes ] &&
  before_figures=$("$build/bench/bench_wait_latency" "$baseline/build/app/norvane")
figure() { awk -v k="$2" '$1 == k {print $2}' <<<"$1"; }
printf '%-28s %14s %14s %10s\n' figure now baseline now/base
for key in poll_during_move_p50_us poll_during_move_p99_us poll_during_move_count \
  stop_p50_us stop_p99_us stop_count polls_a_second; do
  now=$(figure "$now_figures" "$key")
  before=$(figure "$before_figures" "$key")
  printf '%-28s %14s %14s %10s\n' "$key" "$now" "${before:--}" \
    "$(awk -v a="$now" -v b="${before:-0}" 'BEGIN { if (b > 0) printf "%.4gx", a / b; else print "-" }')"
done

echo
echo "== Idle CPU of norvane over 10 s (target 0) =="
port=$(free_port)
start_norvane "$port"
echo "no robot:                     $(idle_cpu "$last_pid")"
kill "$last_pid"; wait "$last_pid" 2>/dev/null || true

robot_port=$(free_port)
"$sim" --listen "127.0.0.1:$robot_port" >"$work/sim.log" 2>&1 &
sim_pid=$!
pids+=($sim_pid)
wait_for_port "$robot_port"
port=$(free_port)
start_norvane "$port" --connect "tcp:127.0.0.1:$robot_port"
sleep 1
echo "robot connected (TCP):        $(idle_cpu "$last_pid")"
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
sleep 1
echo "after the robot closed its end (retrying every 3 s): $(idle_cpu "$last_pid")"
kill "$last_pid"; wait "$last_pid" 2>/dev/null || true
port=$(free_port)
start_norvane "$port" --connect simulator
sleep 1
echo "in-process virtual buggy:     $(idle_cpu "$last_pid")"

echo
echo "== Memory of the headless norvane while serving the editor (goal without Qt: under 10 MB) =="
printf '%-12s %s   %s\n' "Qt build:" "$(serving_memory "$norvane")" "$norvane"
if [ -n "$headless_build" ]; then
  without_qt=$headless_build/app/norvane
  printf '%-12s %s   %s\n' "without Qt:" "$(serving_memory "$without_qt")" "$without_qt"
fi

echo
echo "== Scratch 3 blocks in Chromium: through Norvane beside over Bluetooth in the browser =="
# The packages the browser test installs from the npm registry, installed by that test when a
# bench runs first.
browser_packages=$build/tests/scratch3/browser/packages/node_modules
chromium=$(command -v chromium || true)
if ! command -v node >/dev/null || [ -z "$chromium" ]; then
  echo "skipped: node or Debian's chromium is missing (scripts/install-deps.sh installs them)"
else
  if [ ! -d "$browser_packages/playwright-core" ]; then
    ctest --test-dir "$build" -R '^scratch3_browser_install$' >/dev/null || true
  fi
  if [ -d "$browser_packages/playwright-core" ]; then
    NORVANE_BROWSER_PACKAGES=$browser_packages NORVANE_CHROMIUM=$chromium \
      NORVANE_OPENSSL=$(command -v openssl) NORVANE_PROGRAM=$norvane NORVANE_SIM_PROGRAM=$sim \
      NORVANE_EXTENSION_JS=$build/bridge/norvane.js \
      node "$repo/tests/scratch3/browser/browser_bench.js" ||
      echo "the browser bench did not run to its end (see above)"
  else
    echo "skipped: playwright-core and TurboWarp's packager are not installed (the test" \
      "scratch3_browser_install installs them from the npm registry)"
  fi
fi
