#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds the shell against the
# local demo server, starts the server and the shell. With a display the
# shell opens there until you quit it (Ctrl+Q); without one it runs under
# Xvfb, saves a screenshot of its window and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./tools/install-deps.sh
cmake --preset demo > /dev/null
cmake --build --preset demo --target orvane orvane-demo-server orvane-release
build=$root/build/demo

"$build/tools/demo-server/orvane-demo-server" --cert "$build/demo-tls/cert.pem" \
    --key "$build/demo-tls/key.pem" > "$build/demo-server.log" 2>&1 &
server=$!
trap 'kill $server 2> /dev/null || true' EXIT
for _ in $(seq 1 50); do
    grep -q '^app ' "$build/demo-server.log" && break
    # Gone: it says why (most often, another demo server holds the ports).
    kill -0 $server 2> /dev/null || { cat "$build/demo-server.log" >&2; exit 1; }
    sleep 0.1
done
echo "Demo server: https://localhost:8443 (log: $build/demo-server.log)"

if [[ -n ${DISPLAY:-} ]]; then
    "$build/orvane"
    exit
fi

# No display: a virtual one, a private session bus, a window manager, and
# XDG folders of the demo's own so that nothing of the machine is touched.
export ORVANE_DEMO_BUILD=$build
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- bash -c '
    set -euo pipefail
    build=$ORVANE_DEMO_BUILD
    home=$build/demo-home
    mkdir -p "$home"
    export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
    openbox > /dev/null 2>&1 &
    wm=$!
    "$build/orvane" 2> "$build/shell.err" &
    shell=$!
    # Ready once the page has reported in and painted.
    loaded() { grep -q "\"kind\":\"load\"" "$build/demo-server.log"; }
    for _ in $(seq 1 600); do loaded && break; sleep 0.1; done
    loaded || echo "The page has not reported in after 60 s: see $build/demo-server.log and $build/shell.err" >&2
    sleep 3
    window=$(xdotool search --onlyvisible --name "^Orvane$" | head -n 1)
    import -window "$window" "$build/screenshot.png"
    kill -TERM "$shell"; wait "$shell" || true
    kill "$wm" 2> /dev/null || true
'
echo "Screenshot of the shell's window: $build/screenshot.png"
