#!/usr/bin/env bash
# The Debian package as a user meets it: built by cpack from the build tree, installed with apt-get, the
# installed program started from the command line on the test display, its window checked for its title and
# icon and closed the way a window manager closes it, and the package removed again. On the way, the package
# passes lintian without errors, and what software centres and desktops read of it (the AppStream metainfo,
# the desktop entry, the copyright file and changelog) passes their validators and agrees with itself.
# Usage: test-package.sh CPACK CPACK_CONFIG VERSION SOURCE_DIR WM_CLOSE HARDENED
# HARDENED is ON when the build tree compiles with the distribution's hardening flags (not a sanitizer or Debug
# build); only then is lintian's hardening check a verdict on the package.
# Needs root (it installs into the system) and STOVRIN_TEST_DISPLAY, the X display that scripts/run-tests starts.
set -euo pipefail
cpack=$1 config=$2 version=$3 source_dir=$4 wm_close=$5 hardened=$6
here=$(cd "$(dirname "$0")" && pwd)
# Component id of the AppStream metainfo; the desktop entry and the icons go by it too.
app_id=org.stovrin.Stovrin

work=$(mktemp -d)
installed=0
app_pid=""

pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    exit 1
}
show_log() {
    echo "--- $1"
    cat "$1" 2>/dev/null || true
    echo "---"
}

remove_package() {
    DEBIAN_FRONTEND=noninteractive timeout 120 apt-get remove -y -o DPkg::Lock::Timeout=60 stovrin \
        >"$work/remove.log" 2>&1 || { show_log "$work/remove.log"; return 1; }
}

cleanup() {
    local status=$?
    if [ -n "$app_pid" ] && [ -e "/proc/$app_pid" ]; then
        kill -KILL "$app_pid" 2>/dev/null || true
    fi
    if [ "$installed" = 1 ]; then
        remove_package || status=1
    fi
    [ "$status" -ne 0 ] && [ -s "$work/app.log" ] && show_log "$work/app.log"
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A child that has ended stays in the process table until it is waited for.
running() {
    # Read once: a process that ends between a look for the file and its reading is not running.
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$stat" ] && [ "$(sed 's/.*) //' <<<"$stat" | cut -d' ' -f1)" != Z ]
}

# The PNG's own width and height, from its header.
png_size() {
    local b
    read -r -d '' -a b < <(od -An -v -tu1 -N24 "$1") || true
    [ "${b[*]:0:8}" = "137 80 78 71 13 10 26 10" ] || { echo "not-a-png"; return; }
    echo "$(((b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19]))x$(((b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23]))"
}

[ "$(id -u)" -eq 0 ] || fail "installing the package needs root; run this test as root (CI does)"
[ -n "${STOVRIN_TEST_DISPLAY:-}" ] || fail "STOVRIN_TEST_DISPLAY is not set; run the tests through scripts/run-tests"
export DISPLAY=$STOVRIN_TEST_DISPLAY

# One run at a time on a machine: two would install and remove the same package under each other.
# The lock file is opened for appending, so that a link planted in its place is never truncated.
lock=/run/lock/stovrin-package-test.lock
mkdir -p "$(dirname "$lock")"
exec 9>>"$lock"
flock -w 240 9 || fail "another run of this test holds $lock"
# A copy that someone installed is theirs: it is neither replaced nor removed here.
if dpkg-query -W -f='${Status}\n' stovrin 2>/dev/null | grep -q ' installed$'; then
    fail "stovrin is already installed on this machine; remove it (apt-get remove stovrin) before this test"
fi

# --- the package file
timeout 180 "$cpack" -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { show_log "$work/cpack.log"; fail "cpack did not build the package"; }
deb=$work/out/stovrin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb")"; }
pass "cpack builds $(basename "$deb")"

for check in "Package=stovrin" "Version=$version" "Maintainer=?" "Section=?" "Description=?"; do
    name=${check%%=*} want=${check#*=}
    have=$(dpkg-deb -f "$deb" "$name")
    if [ "$want" = "?" ]; then
        [ -n "$have" ] || fail "control field $name is empty"
    else
        [ "$have" = "$want" ] || fail "control field $name is '$have', not '$want'"
    fi
done
pass "control fields"

# The libraries the executable links (found by dpkg-shlibdeps) and what it needs without linking it.
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6keychain1 libcurl4 libsecret-1-0 fonts-noto-color-emoji \
    fonts-liberation2 ca-certificates; do
    grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
# A sans-serif face, whichever of the two a system has.
grep -qE "(^|, )fonts-dejavu-core \| fonts-noto-core(,|$)" <<<"$depends" ||
    fail "Depends lacks fonts-dejavu-core | fonts-noto-core: $depends"
# The X11 platform plugin comes with libqt6gui6; qt6-qpa-plugins holds only the VNC and touch ones.
! grep -qE "(^|, )qt6-qpa-plugins( |,|$)" <<<"$depends" || fail "Depends names qt6-qpa-plugins: $depends"
pass "Depends: $depends"
# A Wayland session without an X server needs Qt's Wayland plugin.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qE "(^|, )qt6-wayland( |,|$)" <<<"$recommends" || fail "Recommends lacks qt6-wayland: $recommends"
pass "Recommends: $recommends"

# lintian runs as an unprivileged user, as it asks to be; errors fail the test, warnings and notes are shown.
chmod 755 "$work" "$work/out" # apt's download user and lintian's user read the file from here
mkdir -m 777 "$work/lintian"
if ! runuser -u nobody -- env HOME="$work/lintian" TMPDIR="$work/lintian" timeout 300 \
    lintian --fail-on error --display-info --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
    show_log "$work/lintian.log"
    fail "lintian reports errors (E:) in the package (or did not run); see its output above"
fi
echo "lintian's output:"
sed 's/^/    /' "$work/lintian.log"
pass "lintian finds no error in the package"
# The distribution's hardening (stack protector, fortified functions, full RELRO, BIND_NOW, PIE): no tag of it at
# any level, information included.
if [ "$hardened" = ON ]; then
    if grep -E "^[A-Z]: [^:]+: hardening-" "$work/lintian.log"; then
        fail "lintian finds the executable built without the distribution's hardening (tags above)"
    fi
    pass "lintian finds the hardening in place"
else
    echo "NOTE: this build tree goes without the hardening flags (a sanitizer or Debug build); not checked here"
fi

# --- installed, as a user would
installed=1
DEBIAN_FRONTEND=noninteractive timeout 180 apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=60 "$deb" >"$work/install.log" 2>&1 ||
    { show_log "$work/install.log"; fail "apt-get install"; }
pass "apt-get install"

[ "$(PATH=/usr/bin:/bin command -v stovrin)" = /usr/bin/stovrin ] || fail "stovrin is not on the command path"
[ "$(readlink -f /usr/bin/stovrin)" = /usr/lib/stovrin/stovrin ] ||
    fail "/usr/bin/stovrin leads to $(readlink -f /usr/bin/stovrin), not /usr/lib/stovrin/stovrin"
[ -x /usr/lib/stovrin/stovrin ] || fail "/usr/lib/stovrin/stovrin is not executable"
cmp -s /usr/lib/stovrin/icon.ico "$source_dir/packaging/icon.ico" || fail "icon.ico is not beside the executable"
pass "command, executable and window icon in place"

desktop=/usr/share/applications/$app_id.desktop
[ -f "$desktop" ] || fail "no desktop entry $desktop"
# desktop-file-validate fails only on errors; without its hints, anything it prints is a warning or an error.
if ! desktop-file-validate --no-hints "$desktop" >"$work/desktop.log" 2>&1 || [ -s "$work/desktop.log" ]; then
    show_log "$work/desktop.log"
    fail "desktop-file-validate reports problems in $desktop; see its output above"
fi
exec_command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ "$(PATH=/usr/bin:/bin command -v "$exec_command")" = /usr/bin/stovrin ] || fail "Exec=$exec_command is not the program"
icons=(/usr/share/icons/hicolor/*/apps/"$icon_name".png)
[ -e /usr/share/icons/hicolor/48x48/apps/"$icon_name".png ] ||
    fail "no 48x48 icon '$icon_name' in hicolor, the size the theme falls back on"
for icon in "${icons[@]}"; do
    folder=$(basename "$(dirname "$(dirname "$icon")")")
    [ "$(png_size "$icon")" = "$folder" ] || fail "$icon is $(png_size "$icon"), not $folder"
done
pass "desktop entry validates; Exec=$exec_command, Icon=$icon_name in ${#icons[@]} sizes"

# --strict fails on every issue but the pedantic ones; the only pedantic one is the capital in the
# component id, which is the id that the desktop entry and the icons already go by.
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream metainfo $metainfo"
if ! appstreamcli validate --no-net --pedantic --strict --explain "$metainfo" >"$work/appstream.log" 2>&1; then
    show_log "$work/appstream.log"
    fail "appstreamcli reports problems in $metainfo; see its output above"
fi
sed 's/^/    /' "$work/appstream.log"
# Over the package's own files (not the rest of the system's), which also checks that the launchable names
# a desktop entry that the package installs.
dpkg-deb -x "$deb" "$work/root"
if ! appstreamcli validate-tree --no-net --strict "$work/root" >"$work/appstream-tree.log" 2>&1; then
    show_log "$work/appstream-tree.log"
    fail "appstreamcli validate-tree reports problems in the package's files; see its output above"
fi
pass "appstreamcli validates $metainfo"

/usr/bin/python3 "$here/check_metadata.py" / "$version" "$source_dir" "$app_id" >"$work/metadata.log" 2>&1 ||
    { show_log "$work/metadata.log"; fail "the installed metadata does not agree with itself; see above"; }
pass "metainfo, desktop entry, icons and copyright file agree (id, name, categories, release, screenshot, licence)"

changelog=/usr/share/doc/stovrin/changelog.gz
[ -f "$changelog" ] || fail "no $changelog"
zcat "$changelog" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version) || fail "$changelog does not parse as a Debian changelog"
[ "$logged" = "$version" ] || fail "the newest entry of $changelog is $logged, not the package's version $version"
pass "changelog's newest entry is $version"

# --- the selector's face on a system that has no fonts but those the package brings
# A minimal Debian has only the fonts that some package depends on; fontconfig-config's own choice of a face is
# met by fonts-liberation2, with which fontconfig gives sans-serif, and so the selector's family, Liberation Mono.
# The fonts of the package's own dependencies (of each choice, the one installed) in a fontconfig of their own,
# under the system's rules, must give the selector's family a proportional face.
mkdir -p "$work/fonts/files" "$work/fonts/cache"
font_packages=()
IFS=',' read -r -a groups <<<"$depends"
for group in "${groups[@]}"; do
    IFS='|' read -r -a choices <<<"$group"
    for choice in "${choices[@]}"; do
        read -r name _ <<<"$choice"
        if dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q ' installed$'; then
            [[ $name == fonts-* ]] && font_packages+=("$name")
            break
        fi
    done
done
for name in "${font_packages[@]}"; do
    dpkg-query -L "$name" | grep -E '\.(ttf|otf|ttc)$' | while read -r file; do
        ln -sf "$file" "$work/fonts/files/"
    done
done
cat >"$work/fonts/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$work/fonts/files</dir>
  <cachedir>$work/fonts/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
EOF
# The selector's family is the window's (widgets/theme.h); fontconfig's spacing is empty for a proportional face.
for family in "Segoe UI" sans-serif; do
    face=$(FONTCONFIG_FILE=$work/fonts/fonts.conf fc-match -f '%{family[0]}|%{spacing}' "$family")
    [ -z "${face#*|}" ] && [[ ${face%%|*} != *Mono* ]] ||
        fail "with the fonts of ${font_packages[*]} alone, '$family' is drawn in ${face%%|*} (spacing ${face#*|})"
    pass "with the fonts of ${font_packages[*]} alone, '$family' is drawn in ${face%%|*}"
done

# --- the installed program on the display, with a fresh home and no credential store
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 DISPLAY="$DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent stovrin >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 150); do
    if ! running "$app_pid"; then
        # Tells a display that stopped answering from a program that would not start on it.
        if xdpyinfo >/dev/null 2>&1; then answers="answers"; else answers="does not answer"; fi
        fail "stovrin ended before its window opened (the display $DISPLAY $answers)"
    fi
    window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Stovrin$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || fail "no window named Stovrin within 30 s"
pass "window 'Stovrin' is shown"

# The desktop entry is not named after the executable, so desktops tie the window to it (and to its icon in
# docks and task lists) only through StartupWMClass, which must be one of the two names in WM_CLASS.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
read -r -a class_names < <(xprop -id "$window" -notype WM_CLASS | sed 's/^[^=]*= *//; s/[",]/ /g') || true
[ -n "$wm_class" ] || fail "$desktop has no StartupWMClass"
[[ " ${class_names[*]} " == *" $wm_class "* ]] ||
    fail "StartupWMClass=$wm_class is not in the window's WM_CLASS (${class_names[*]})"
pass "StartupWMClass=$wm_class names the window's WM_CLASS (${class_names[*]})"

# The window carries the icon from beside the executable: _NET_WM_ICON holds width, height, then ARGB pixels
# top row first; the icon file holds one 32 x 32 BGRA bitmap, bottom row first, after its 62 bytes of headers.
read -r -d '' -a header < <(od -An -v -tu1 -N62 /usr/lib/stovrin/icon.ico) || true
if [ "${header[*]:0:8}" != "0 0 1 0 1 0 32 32" ] || [ "${header[22]}" != 40 ] || [ "${header[36]}" != 32 ]; then
    fail "icon.ico is not one 32 x 32 bitmap in 32-bit colour"
fi
read -r -d '' -a bytes < <(od -An -v -tu1 -j62 -N4096 /usr/lib/stovrin/icon.ico) || true
read -r -d '' -a shown < <(xprop -id "$window" -notype 32c _NET_WM_ICON | sed 's/^[^=]*=//' | tr ',' ' ') || true
if [ "${#shown[@]}" -lt 2 ] || [ "${shown[0]}x${shown[1]}" != 32x32 ]; then
    fail "the window's icon is not 32 x 32: $(xprop -id "$window" _NET_WM_ICON | head -1)"
fi
[ "${#shown[@]}" -eq $((2 + 32 * 32)) ] || fail "the window carries ${#shown[@]} icon values, not one 32 x 32 image"
wrong=0
for ((y = 0; y < 32; y++)); do
    for ((x = 0; x < 32; x++)); do
        i=$((((31 - y) * 32 + x) * 4))
        want=$(((bytes[i + 3] << 24) | (bytes[i + 2] << 16) | (bytes[i + 1] << 8) | bytes[i]))
        [ "${shown[2 + y * 32 + x]}" = "$want" ] || wrong=$((wrong + 1))
    done
done
[ "$wrong" -eq 0 ] || fail "$wrong of the window icon's 1024 pixels differ from icon.ico"
pass "window icon is the 32 x 32 icon.ico"

"$wm_close" "$window" || fail "could not ask the window to close"
for _ in $(seq 100); do
    running "$app_pid" || break
    sleep 0.2
done
running "$app_pid" && fail "stovrin still runs 20 s after its window was closed"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "stovrin exited with status $status"
pass "closing the window ends stovrin with status 0"

# --- removed again
installed=0
remove_package || fail "apt-get remove stovrin"
for path in /usr/bin/stovrin /usr/lib/stovrin "$desktop" "$metainfo" /usr/share/doc/stovrin \
    /usr/share/man/man1/stovrin.1.gz "${icons[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        fail "$path is left after removal"
    fi
done
pass "apt-get remove takes every installed file away"
