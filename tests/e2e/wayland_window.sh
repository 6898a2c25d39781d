#!/usr/bin/env bash
# The program on a Wayland session without an X server: a headless Weston, Qt's Wayland plugin, a fresh home.
# Its window must appear (a buffer attached to its toplevel surface) with the title "Stovrin" and the app id of
# its desktop entry, org.stovrin.Stovrin, by which docks and task switchers find the entry and its icon. What the
# client says to the compositor is read from the Wayland library's own protocol log (WAYLAND_DEBUG=client).
# Usage: wayland_window.sh STOVRIN_BINARY
set -euo pipefail
binary=$1
work=$(mktemp -d)
weston_pid=
stovrin_pid=
cleanup() {
    [ -n "$stovrin_pid" ] && kill "$stovrin_pid" 2>/dev/null || true
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in weston.log stovrin.log; do
        [ -s "$work/$log" ] && { echo "--- $log (last lines)" >&2; tail -n 30 "$work/$log" >&2; }
    done
    exit 1
}

mkdir -m 700 "$work/runtime" "$work/home"
export XDG_RUNTIME_DIR=$work/runtime
unset DISPLAY WAYLAND_DISPLAY
# A laptop's screen: Weston's own panel takes its top 32 px, which Wayland tells no client of.
screen_width=1366 screen_height=768 panel=32
weston --backend=headless-backend.so --socket=stovrin-test --idle-time=0 --width=$screen_width \
    --height=$screen_height >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/stovrin-test" ] && break
    kill -0 "$weston_pid" 2>/dev/null || fail "weston did not start"
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/stovrin-test" ] || fail "weston's socket did not appear"

# No session bus: the credential store is missing, which the program takes in its stride.
HOME=$work/home WAYLAND_DISPLAY=stovrin-test QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
    DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus "$binary" >"$work/stovrin.out" 2>"$work/stovrin.log" &
stovrin_pid=$!
appeared=
for _ in $(seq 300); do
    if grep -q 'set_app_id("org.stovrin.Stovrin")' "$work/stovrin.log" &&
        grep -q 'set_title("Stovrin")' "$work/stovrin.log" &&
        grep -qE 'wl_surface@[0-9]+\.attach\(wl_buffer@' "$work/stovrin.log"; then
        appeared=1
        break
    fi
    kill -0 "$stovrin_pid" 2>/dev/null || fail "the program ended: status $(wait "$stovrin_pid"; echo $?)"
    sleep 0.1
done
[ -n "$appeared" ] || fail "no window with the title Stovrin and the app id org.stovrin.Stovrin appeared"
grep -q 'set_app_id("stovrin")' "$work/stovrin.log" && fail "the window announced the app id stovrin"
kill -0 "$stovrin_pid" 2>/dev/null || fail "the program ended after its window appeared"
echo "PASS: the window appears on Wayland titled Stovrin with the app id org.stovrin.Stovrin"
# The window with Qt's own title bar and borders (its window geometry) fits below the panel.
geometry=$(grep -oE 'xdg_surface@[0-9]+\.set_window_geometry\(-?[0-9]+, -?[0-9]+, [0-9]+, [0-9]+\)' "$work/stovrin.log" |
    tail -1 | grep -oE '[0-9]+, [0-9]+\)$' | tr -d ',)')
read -r width height <<<"$geometry"
[ -n "${height:-}" ] || fail "the window set no window geometry"
[ "$width" -le "$screen_width" ] && [ "$height" -le $((screen_height - panel)) ] ||
    fail "the window with its title bar is ${width}x${height}, more than the ${screen_width}x$((screen_height - panel)) below the panel"
echo "PASS: the window with its title bar, ${width}x${height}, fits the ${screen_width}x${screen_height} screen below its panel"
