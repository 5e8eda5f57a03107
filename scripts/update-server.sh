#!/usr/bin/env bash
# The production update server of server/ on this machine: nginx serving the live publication
# (files.xml and the streams) and php-fpm running download.php, both configured from the files in
# server/ and started under a folder of their own. Run as root, both run as nobody; otherwise as
# the calling user. scripts/load-test.sh and the benchmarks use it.
#
#   bash scripts/update-server.sh WORK PUBLICATIONS LISTEN [STATIC_LISTEN]
#
# serves PUBLICATIONS/current (what oakhelm-publish --out PUBLICATIONS makes) on LISTEN (nginx's
# syntax: "127.0.0.1:8080" or "unix:/path") until it gets SIGTERM, writing its configuration and
# logs below WORK (made if missing; run as root, the folders above it must be open to nobody). STATIC_LISTEN, when given, serves the same files
# a second time as plain static hosting does: no download.php, so that a batch is answered 404
# (its requests go to WORK/run/static-access.log).
# WORKERS sets php-fpm's workers (default 16).
#
# Sourced, it only defines start_update_server, which starts both in the background and sets
# nginx_pid and fpm_pid.

# start_update_server WORK PUBLICATIONS LISTEN [STATIC_LISTEN]
start_update_server() {
  local work=$1 publications=$2 listen=$3 static_listen=${4:-}
  local repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local fpm nginx
  fpm=$(command -v php-fpm8.2 || command -v php-fpm || true)
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  if [ -z "$fpm" ] || [ ! -x "$nginx" ]; then
    echo "nginx or php-fpm is missing" >&2
    return 1
  fi
  local run_as=()
  [ "$(id -u)" -ne 0 ] || run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

  # The servers' own files: download.php outside the publications, as server/README.md sets it up.
  mkdir -p "$work/www" "$work/conf" "$work/run"
  chmod 755 "$work" "$work/www" "$work/conf"
  cp "$repo/server/download.php" "$work/www/"
  cp /etc/nginx/fastcgi_params "$work/conf/"
  [ ${#run_as[@]} -eq 0 ] || chown nobody:nogroup "$work/run"
  sed -e "s|@LISTEN@|$listen|" -e "s|@SERVER_NAME@|localhost|" \
    -e "s|@PUBLICATIONS@|$publications|" -e "s|@SCRIPT@|$work/www/download.php|" \
    -e "s|@FPM@|unix:$work/run/php-fpm.sock|" "$repo/server/nginx-site.conf" \
    >"$work/conf/oakhelm-site.conf"
  local static_site=""
  if [ -n "$static_listen" ]; then
    static_site="server { listen $static_listen; root $publications/current;
        access_log $work/run/static-access.log; location / { try_files \$uri =404; } }"
  fi
  cat >"$work/conf/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $work/run/nginx.pid;
error_log $work/run/nginx-error.log warn;
events { worker_connections 1024; }
http {
    default_type application/octet-stream;
    sendfile on;
    access_log $work/run/access.log;
    client_body_temp_path $work/run/body;
    fastcgi_temp_path $work/run/fastcgi;
    proxy_temp_path $work/run/proxy;
    uwsgi_temp_path $work/run/uwsgi;
    scgi_temp_path $work/run/scgi;
    include $work/conf/oakhelm-site.conf;
    $static_site
}
EOF
  sed -e "s|@FPM_LISTEN@|$work/run/php-fpm.sock|" -e "s|@WORKERS@|${WORKERS:-16}|" \
    "$repo/server/php-fpm-pool.conf" >"$work/conf/pool.conf"
  cat >"$work/conf/php-fpm.conf" <<EOF
[global]
pid = $work/run/php-fpm.pid
error_log = $work/run/php-fpm.log
daemonize = no
include = $work/conf/pool.conf
EOF

  "${run_as[@]}" "$fpm" --nodaemonize --fpm-config "$work/conf/php-fpm.conf" &
  fpm_pid=$!
  "${run_as[@]}" "$nginx" -e "$work/run/nginx-error.log" -p "$work/run" -c "$work/conf/nginx.conf" &
  nginx_pid=$!
  local _
  for _ in $(seq 100); do
    [ -S "$work/run/php-fpm.sock" ] && [ -f "$work/run/nginx.pid" ] && return 0
    sleep 0.1
  done
  echo "The servers did not start:" >&2
  cat "$work/run/nginx-error.log" "$work/run/php-fpm.log" >&2 2>/dev/null
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  [ $# -ge 3 ] || { sed -n '7p' "$0" >&2; exit 2; }
  start_update_server "$@"
  trap 'kill "$nginx_pid" "$fpm_pid" 2>/dev/null; wait' TERM INT
  wait
fi
