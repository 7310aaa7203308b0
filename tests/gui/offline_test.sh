#!/usr/bin/env bash
# End-to-end: the app's server cannot be reached. The window shows the
# shell's offline page instead of the engine's error text, keeps trying, is
# not hurried by a network that keeps coming and going, and opens the app by
# itself once the server is up; a server whose certificate the build does not
# trust gets the same page and is never loaded, until the member's Retry
# reaches a server that is trusted again; an app page loaded again before
# the offline page has committed is the app, with its grants.
# Runs itself in a network namespace of its own, whose routes it changes,
# then under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: offline_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
if [[ -z ${ORVANE_OFFLINE_NETNS:-} ]]; then
    export ORVANE_OFFLINE_NETNS=1
    as_root=()
    ((EUID == 0)) || as_root=(--map-root-user)
    exec unshare "${as_root[@]}" --net bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
source "$(dirname "$0")/session.sh"

# The demo server is started and stopped here rather than by start_session:
# the test begins without it.
start_window_manager
: > "$REPORTS"

app_url=https://localhost:8443/
app_loaded='"kind":"load","detail":\{"api":true\},"origin":"app"'
failures_logged() { grep -c "^Could not load $app_url " "$T/shell.err" || true; }
# failed_with TEXT WAIT: the shell wrote that a load failed with this text
# and that it tries again after WAIT seconds.
failed_with() {
    grep -qF "Could not load $app_url ($1); trying again in $2 s" "$T/shell.err"
}

# The offline page, seen from outside: the window's screenshot has the
# page's dark background and its light Retry button, whole, below the band.
window_shot() { import -window "$wid" "$T/window.png"; }
button_box() {
    convert "$T/window.png" -crop "+0+$((40 + border))" +repage -fill black -fuzz 0 \
        +opaque '#EDEDED' -format '%@' info: 2> /dev/null
}
offline_page_shown() {
    window_shot
    local background box width height
    background=$(convert "$T/window.png" -format "%[hex:p{$((border + 40)),$((border + 120))}]" info:)
    box=$(button_box)
    [[ ${background:0:6} == 0D0D0D && $box =~ ^([0-9]+)x([0-9]+)\+ ]] || return 1
    width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]}
    ((width >= 80 && width <= 200 && height >= 28 && height <= 36))
}
# Clicks the middle of the Retry button in the last screenshot.
click_retry() {
    local box=$(button_box)
    [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]
    xdotool mousemove --window "$wid" $((BASH_REMATCH[3] + BASH_REMATCH[1] / 2)) \
        $((40 + border + BASH_REMATCH[4] + BASH_REMATCH[2] / 2)) click 1
}

# ---- Nobody listens on the app's port.
start_shell
wait_for_window
border=$(window_border "$wid")
check "a refused connection is reported with a retry in 2 s" \
    wait_for "the failure" failed_with "Could not connect to localhost: Connection refused" 2
check "the offline page replaces the engine's error text" wait_for "the offline page" offline_page_shown
cp "$T/window.png" "$BUILD/gui-test-offline.png"
# The band on it still moves the window, the one thing the page may ask for.
position() { xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9,]*\).*/\1/p'; }
before=$(position)
xdotool mousemove --window "$wid" 640 $((border + 20)) mousedown 1 sleep 0.3 \
    mousemove_relative 60 40 sleep 0.3 mousemove_relative 60 40 sleep 0.3 mouseup 1
moved() { [[ $(position) != "$before" ]]; }
check "the band on the offline page moves the window" wait_for "the window to move" moved
# Whatever the network monitor says in the test's namespace, the timer alone
# keeps trying, with growing waits.
check "it tries again by itself, waiting longer" wait_for "the next failure" \
    failed_with "Could not connect to localhost: Connection refused" 4
xdotool windowsize "$wid" 900 600
check "the page fits a 900 x 600 window" wait_for "the smaller page" offline_page_shown
xdotool windowsize "$wid" 1280 800

# The network comes and goes every few milliseconds, as the monitor sees it
# (a default route that appears and goes), while the server stays down: the
# page is loaded again at most once per 2 s, not at each return.
flap_network() {
    local end=$((SECONDS + $1))
    while ((SECONDS < end)); do
        ip route replace default dev lo
        sleep 0.005
        ip route del default dev lo
        sleep 0.005
    done
}
logged=$(failures_logged)
flap_network 10
loads=$(($(failures_logged) - logged))
check "the returns of the network are heard ($loads loads in 10 s)" test "$loads" -ge 3
check "they load the page at most once per 2 s" test "$loads" -le 6

# The server comes up while the network still flaps: the app opens without a
# click, with its grants (its listeners are set up).
flap_network 60 &
flapper=$!
pids+=("$flapper")
start_server "$BUILD/demo-tls/cert.pem" "$BUILD/demo-tls/key.pem"
check "the app loads once its server is up" wait_for "the app page" reported "$app_loaded"
check "the app page has its grants" wait_for "the app's listeners" \
    reported '"kind":"listening".*"origin":"app"'
kill "$flapper" 2> /dev/null || true
wait "$flapper" || true
ip route del default dev lo 2> /dev/null || true
offline_page_gone() { ! offline_page_shown; }
check "the offline page is gone" wait_for "the app to be drawn" offline_page_gone
kill -TERM "$SHELL_PID"
wait "$SHELL_PID" || true
stop_server

# ---- A server whose certificate this build does not trust, on the app's
# address: the same page, and the app page never loads.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$T/untrusted.key" -out "$T/untrusted.pem" 2> /dev/null
start_server "$T/untrusted.pem" "$T/untrusted.key"
: > "$T/shell.err"
start_shell
wait_for_window
refused="The server's certificate was refused: its issuer is not trusted."
check "a refused certificate is reported" wait_for "the failure" failed_with "$refused" 2
check "a refused certificate gets the offline page" wait_for "the offline page" offline_page_shown
cp "$T/window.png" "$BUILD/gui-test-offline-certificate.png"
# The network layer sometimes gives up on a retry with a cancellation rather
# than the certificate's verdict; either way the load fails again.
retried() { grep -qE "^Could not load $app_url \(.*\); trying again in $1 s" "$T/shell.err"; }
check "it is tried again, and fails again" wait_for "the next failure" retried 4
wait_for "the third failure" retried 8
check "the untrusted server's page never loaded" test "$(report_count '"origin":"app"')" -eq 0

# The trusted server is back; the member's Retry opens the app long before
# the shell's own next try, 8 s away.
stop_server
start_server "$BUILD/demo-tls/cert.pem" "$BUILD/demo-tls/key.pem"
window_shot
logged=$(failures_logged)
click_retry
app_loaded_soon() {
    for _ in $(seq 1 20); do
        reported "$app_loaded" && return 0
        sleep 0.2
    done
    return 1
}
check "Retry loads the app at once" app_loaded_soon
check "no further failure" test "$(failures_logged)" -eq "$logged"

kill -TERM "$SHELL_PID"
wait "$SHELL_PID" || true
stop_server

# ---- A load that fails only after a while (the network went with the load
# under way, as over a suspend), and the network back at once: the page is
# loaded again before the offline page asked for in its place has
# committed. The app page that commits instead is the app, with its grants,
# and the retries end. In front of the app's server, on the app's port, a
# relay holds the first connections for 2.5 s and drops them, and passes
# every later one on.
start_server "$BUILD/demo-tls/cert.pem" "$BUILD/demo-tls/key.pem" --app-port 18443
node -e '
const net = require("net");
let passing = false;
net.createServer((client) => {
  client.on("error", () => {});
  if (!passing) {
    setTimeout(() => { passing = true; client.destroy(); }, 2500);
    return;
  }
  const server = net.connect(18443, "127.0.0.1");
  server.on("error", () => client.destroy());
  client.pipe(server).pipe(client);
}).listen(8443, "127.0.0.1", () => console.log("relay up"));
' >> "$REPORTS" 2>&1 &
pids+=($!)
wait_for "the relay" grep -q '^relay up' "$REPORTS"
# As fast as routes can change, so that a return follows the failure
# within a few milliseconds.
(
    end=$((SECONDS + 30))
    while ((SECONDS < end)); do
        ip route replace default dev lo
        ip route del default dev lo
    done
) &
flapper=$!
pids+=("$flapper")
: > "$T/shell.err"
start_shell
check "the held load fails" wait_for "the failure" grep -q "^Could not load $app_url " "$T/shell.err"
check "the app page has its grants" wait_for "the app's listeners" \
    reported '"kind":"listening".*"origin":"app"'
sleep 3  # longer than the first wait
check "it is the one load of the app, and nothing is retried" \
    test "$(report_count '"kind":"load".*"origin":"app"')" -eq 1
kill "$flapper" 2> /dev/null || true
wait "$flapper" || true
ip route del default dev lo 2> /dev/null || true

kill -TERM "$SHELL_PID"
wait "$SHELL_PID" || true
end_window_checks "offline test"
