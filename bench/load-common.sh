# Shared by the load scripts of bench/ (sourced, not run): build, a temporary folder removed at
# exit, the stand-in host and nginx on loopback ports (stopped at exit), and wrk runs driven by
# tiles.lua. Expects ROOT, BUILD, CONNECTIONS and WRK_THREADS to be set.

WORK=""
STANDIN_PID=""
NGINX_PID=""

bench_stop_standin() {
  if [ -n "$STANDIN_PID" ]; then
    kill -TERM "$STANDIN_PID" 2>/dev/null || true
    wait "$STANDIN_PID" 2>/dev/null || true
    STANDIN_PID=""
  fi
}

bench_stop_nginx() {
  if [ -n "$NGINX_PID" ]; then
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  fi
}

bench_cleanup() {
  bench_stop_standin
  bench_stop_nginx
  if [ -n "$WORK" ]; then
    rm -rf "$WORK"
  fi
}

# bench_prepare TARGET...: installs what is missing, builds the targets, makes the work folder.
bench_prepare() {
  bash "$ROOT/scripts/setup" >/dev/null
  for tool in wrk nginx node; do
    if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
      echo "bench: $tool is missing (scripts/setup installs it)" >&2
      exit 1
    fi
  done
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    local generator=()
    if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
    cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" >/dev/null
  fi
  cmake --build "$BUILD" -j "$(nproc)" --target "$@" >/dev/null

  WORK="$(mktemp -d /tmp/morvane-bench.XXXXXX)"
  # nginx workers may run as another user: they read the files below.
  chmod 755 "$WORK"
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

# bench_start_standin FOLDER: the stand-in host with the plugin on an ephemeral loopback port,
# importing the folder, with its default configuration otherwise (one HTTP thread per
# processor). Sets STANDIN_PID and STANDIN_URL; its log goes to $WORK/standin.log.
bench_start_standin() {
  cat >"$WORK/standin.json" <<JSON
{
  "HttpPort" : 0,
  "HttpBindAddress" : "127.0.0.1",
  "Plugins" : [ "$BUILD/viewer/libMorvaneWSI.so" ],
  "DicomFolder" : "$1"
}
JSON
  "$BUILD/standin/morvane-standin" --config "$WORK/standin.json" >"$WORK/standin.out" \
    2>"$WORK/standin.log" &
  STANDIN_PID=$!
  local line=""
  for _ in $(seq 1 600); do
    line="$(grep -m1 '^Serving ' "$WORK/standin.out" 2>/dev/null || true)"
    if [ -n "$line" ] || ! kill -0 "$STANDIN_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$line" ]; then
    echo "bench: the stand-in host did not start:" >&2
    tail -5 "$WORK/standin.log" >&2
    exit 1
  fi
  STANDIN_URL="$(echo "$line" | sed -e 's|.* on \(http://[^/]*\)/.*|\1|')"
}

bench_port_is_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# bench_start_nginx FOLDER: nginx serving the folder's files on a free loopback port, with a
# configuration of its own in $WORK/nginx. Sets NGINX_PID (the master) and NGINX_URL.
bench_start_nginx() {
  local dir="$WORK/nginx" nginx port attempt
  nginx="$(command -v nginx || echo /usr/sbin/nginx)"
  mkdir -p "$dir"
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    bench_port_is_free "$port" || continue
    # The tiles are files of a few kilobytes: sent with sendfile, no access log, keep-alive
    # connections kept for the whole run, as many workers as processors.
    cat >"$dir/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events {
  worker_connections 4096;
}
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  default_type image/jpeg;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port;
    root $1;
  }
}
CONF
    "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/error.log" &
    NGINX_PID=$!
    for _ in $(seq 1 50); do
      if ! bench_port_is_free "$port" || ! kill -0 "$NGINX_PID" 2>/dev/null; then break; fi
      sleep 0.1
    done
    if kill -0 "$NGINX_PID" 2>/dev/null && ! bench_port_is_free "$port"; then
      NGINX_URL="http://127.0.0.1:$port"
      return
    fi
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  done
  echo "bench: nginx did not start:" >&2
  tail -5 "$dir/error.log" >&2
  exit 1
}

# The master and its workers.
bench_nginx_pids() {
  echo "$NGINX_PID" $(pgrep -P "$NGINX_PID" || true)
}

# bench_cpu_ticks PID...: user and system time of the processes, in clock ticks.
bench_cpu_ticks() {
  local total=0 pid fields
  for pid in "$@"; do
    if [ -r "/proc/$pid/stat" ]; then
      # The fields after the command name, which ends with ")".
      fields="$(sed -e 's/^.*) //' "/proc/$pid/stat")"
      total=$((total + $(echo "$fields" | awk '{ print $12 + $13 }')))
    fi
  done
  echo "$total"
}

# bench_wrk URL SECONDS [LIST]: one wrk run over the listed paths (default $WORK/tiles.txt);
# prints its RESULT line.
bench_wrk() {
  wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"$2s" --timeout 5s -s "$ROOT/bench/tiles.lua" "$1" \
    -- "${3:-$WORK/tiles.txt}" | grep '^RESULT '
}

# The load averages over 1, 5 and 15 minutes: figures taken on a busy machine say so beside them.
bench_load_average() {
  cut -d' ' -f1-3 /proc/loadavg
}

# bench_parse_result LINE: the RESULT line as shell assignments (requests=..., rps=..., ...).
bench_parse_result() {
  echo "$1" | sed -e 's/^RESULT //' | tr ' ' '\n' | grep -E '^[a-z0-9]+=[0-9.]+$'
}
