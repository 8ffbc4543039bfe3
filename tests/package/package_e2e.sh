#!/usr/bin/env bash
# The Debian package as a member meets it: apt could install it here, lintian
# finds no error nor warning, its files land under /usr where the desktop's
# menus find them, stripped, with a manual page and no maintainer script;
# unpacked into a temporary root, its CorvanePenlow answers --help, and its
# tray program loads the tray module beside it, shows the "Corvane" window
# (tied to the desktop entry, with the application's icon) when no tray host
# is there, and a second start hands over to it and exits.
#
#   package_e2e.sh PACKAGE_DIR PROJECT_VERSION
#
# Skipped (status 77) when PACKAGE_DIR holds no package (scripts/package makes
# it) or without the private bus, keyring and display of scripts/test.
set -euo pipefail

dir=$1
version=$2
# shellcheck source=../e2e/e2e_lib.sh
source "$(dirname "$0")/../e2e/e2e_lib.sh"
packages=("$dir"/corvane-penlow_*_amd64.deb)
if [ ! -f "${packages[0]}" ]; then
    echo "SKIP: no package in $dir (scripts/package makes it)"
    exit 77
fi
deb=$(realpath "${packages[0]}")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "SKIP: needs the private bus, keyring and X display that scripts/test starts"
    exit 77
fi
e2e_begin penlow-package-e2e
e2e_logs=("apt=$work/apt" "lintian=$work/lintian" "program errors=$work/err"
    "second start=$work/second")

# 1. Its name and version, and its dependencies resolve (a simulated install
# changes nothing on the machine).
[ "$(dpkg-deb -f "$deb" Package)" = corvane-penlow ] || fail "the package's name"
package_version=$(dpkg-deb -f "$deb" Version)
[[ $package_version =~ ^${version//./\\.}(\+dirty)?$ ]] ||
    fail "version $package_version is not the project's $version"
echo "package: $deb, version $package_version"
apt-get install -s -q "$deb" >"$work/apt" 2>&1 || fail "apt cannot install the package"

# 2. lintian: an error or a warning fails; its notes show in the log.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 ||
    fail "lintian finds errors or warnings: $(grep '^[EW]:' "$work/lintian")"
echo "lintian: $(grep -c '^I:' "$work/lintian" || true) notes"
sed 's/^/  /' "$work/lintian"
# The tray module is private to the program: no maintainer script runs
# ldconfig for it (nor anything else).
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar t | sed 's|^\./||' | grep -v -x -e '' -e md5sums -e control || true)
[ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"
# A Wayland session runs the windows natively with Qt's Wayland platform.
dpkg-deb -f "$deb" Recommends | grep -q -w qt6-wayland || fail "qt6-wayland is not recommended"

# 3. The files, all under /usr, where the desktop looks for them.
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
[ "$(ls -A "$work/root")" = usr ] || fail "the package installs outside /usr: $(ls -A "$work/root")"
entry=$usr/share/applications/com.corvane.penlow.desktop
for file in bin/CorvanePenlow lib/corvane-penlow/corvane-penlow-tray.so \
    share/applications/com.corvane.penlow.desktop \
    share/icons/hicolor/scalable/apps/com.corvane.penlow.svg share/doc/corvane-penlow/copyright \
    share/man/man1/CorvanePenlow.1.gz; do
    [ -f "$usr/$file" ] || fail "the package lacks /usr/$file"
done
desktop-file-validate "$entry" >"$work/desktop" 2>&1 && [ ! -s "$work/desktop" ] ||
    fail "the desktop entry: $(cat "$work/desktop")"
[ -x "$usr/bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")" ] || fail "the entry's Exec is not in /usr/bin"
[ -f "$usr/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$entry").svg" ] ||
    fail "the entry's Icon is not the packaged icon"
grep -q '^Keywords=.' "$entry" || fail "the desktop entry has no Keywords"
# The manual page says what --help says.
zcat "$usr/share/man/man1/CorvanePenlow.1.gz" | grep -q 'capture .*MEMBER_SESSION' ||
    fail "the manual page lacks the capture's usage"
for elf in "$usr/bin/CorvanePenlow" "$usr/lib/corvane-penlow/corvane-penlow-tray.so"; do
    if readelf -S -W "$elf" | grep -q -e ' \.debug_' -e ' \.symtab '; then
        fail "$elf keeps its debug symbols"
    fi
done

# 4. The command line.
"$usr/bin/CorvanePenlow" --help >"$work/help" 2>&1 || fail "--help failed: $(cat "$work/help")"
grep -q 'capture' "$work/help" || fail "--help does not show the capture: $(cat "$work/help")"

# 5. The tray program with no tray host, its settings and data in the test's
# own home.
own_home=(HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
    XDG_CACHE_HOME="$work/home/cache" XDG_STATE_HOME="$work/home/state")
corvane_windows() {
    xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null | wc -l
}
wait_for_windows() {
    for _ in $(seq 200); do
        [ "$(corvane_windows)" -eq "$1" ] && return 0
        sleep 0.1
    done
    fail "$(corvane_windows) \"Corvane\" windows, not $1"
}
mkdir -p "$work/home"
env "${own_home[@]}" "$usr/bin/CorvanePenlow" >"$work/out" 2>"$work/err" &
program=$!
pids+=("$program")
wait_for_windows 1
# Its window is tied to the desktop entry (WM_CLASS and the entry's
# StartupWMClass) and carries the application's icon.
window=$(xdotool search --onlyvisible --name '^Corvane$' | head -n 1)
wm_class=$(xprop -id "$window" WM_CLASS)
startup_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$startup_class" ] && [[ $wm_class == *"\"$startup_class\""* ]] ||
    fail "the window's $wm_class does not name the entry's StartupWMClass $startup_class"
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (48 x 48)' || fail "the window has no icon"
grep -q " $usr/lib/corvane-penlow/corvane-penlow-tray.so\$" "/proc/$program/maps" ||
    fail "the program did not load the tray module beside it"
# Every package whose file the running program maps is one the package
# depends on, directly or not: the QML modules and plugins it loads are named
# by no link. (Essential packages are on every system.)
# shellcheck disable=SC2046 # one package name a word
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g') \
    2>/dev/null | grep -v '^ ' | sed 's/:.*//; s/[<>]//g' | sort -u >"$work/depended"
awk '$6 ~ /^\// { print $6 }' "/proc/$program/maps" | grep -v "^$work/" | sort -u |
    while read -r file; do
        echo "$file"
        # dpkg knows the files of /lib by their names before /usr took them in.
        if [[ $file == /usr/lib* ]]; then echo "${file#/usr}"; fi
    done | { xargs -r dpkg -S 2>/dev/null || true; } | sed '/^diversion/d; s/:.*//; s/, /\n/g' |
    sort -u | xargs -r dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 != "yes" { print $1 }' |
    sort -u >"$work/mapped"
[ -s "$work/mapped" ] || fail "no package owns what the program maps"
missing=$(comm -23 "$work/mapped" "$work/depended")
[ -z "$missing" ] || fail "the program loads files of packages it does not depend on: ${missing//$'\n'/ }"
echo "run time: the $(wc -l <"$work/mapped") packages of what the program maps are among its dependencies"

status=0
env "${own_home[@]}" "$usr/bin/CorvanePenlow" >"$work/second" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second start exited with $status"
kill -0 "$program" 2>/dev/null || fail "the first program ended with the second start"
[ "$(corvane_windows)" -eq 1 ] || fail "$(corvane_windows) \"Corvane\" windows after the second start"

kill -TERM "$program"
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "the tray program exited with $status on SIGTERM"
echo PASS
