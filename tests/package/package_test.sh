#!/usr/bin/env bash
# Builds the Debian package from this build tree and checks it as a user would get it: lintian, the files, the
# desktop entries, the helper's rights as the post-install step leaves them, and the panel starting from the
# unpacked tree. Nothing is installed on this machine: the post-install step runs against the unpacked tree, in
# a mount namespace of its own with a copy of /etc, so the group it creates lives only in that copy.
# Usage: package_test.sh <build dir> <cpack> <version>
set -uo pipefail
build=$1
cpack=$2
version=$3

skip() { echo "SKIP: $*"; exit 77; }
for tool in dpkg-deb lintian desktop-file-validate dpkg-shlibdeps getcap setcap unshare setpriv readelf; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The unprivileged checks below must reach the helper through this directory.
chmod 0755 "$work"

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb=$(echo "$work"/out/*.deb)
[ -f "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: cpack made no package"; exit 1; }

echo "== dpkg-deb -I $(basename "$deb")"
dpkg-deb -I "$deb"
echo "== dpkg-deb -c"
dpkg-deb -c "$deb"

echo "== lintian"
lintian --fail-on error "$deb" 2>&1 | tee "$work/lintian.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors"

# The control data: the version from the project, the libraries found by the scan, the tools of the postinst.
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "Version is $(dpkg-deb -f "$deb" Version), not $version-1"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for want in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 libxcb1 \
            libcap2-bin passwd; do
    grep -qxF "$want" <<<"$names" || fail "Depends lacks $want: $depends"
done
grep -q -- '-dev$' <<<"$names" && fail "Depends names a development package: $depends"

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
root=$work/root

# Every file is one of these, and each of these is there.
expected=(
    usr/bin/kr572-panel
    usr/bin/kr572-sim
    usr/libexec/kr572/kr572-settime
    usr/share/applications/kr572-panel.desktop
    usr/share/icons/hicolor/16x16/apps/kr572-panel.png
    usr/share/icons/hicolor/32x32/apps/kr572-panel.png
    usr/share/icons/hicolor/48x48/apps/kr572-panel.png
    usr/share/icons/hicolor/scalable/apps/kr572-panel.svg
    usr/share/kr572/autostart/kr572-panel.desktop
    usr/share/doc/kr572/copyright
    usr/share/doc/kr572/changelog.Debian.gz
)
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) \
    || fail "the package's files differ from the expected ones (< expected, > packaged)"

# An icon drawn at the wrong size is scaled blurry by every desktop.
for size in 16 32 48; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/kr572-panel.png
    [ -f "$png" ] || continue
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
    w=$(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3))
    h=$(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3))
    [ "$w" -eq "$size" ] && [ "$h" -eq "$size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

for entry in usr/share/applications/kr572-panel.desktop usr/share/kr572/autostart/kr572-panel.desktop; do
    desktop-file-validate "$root/$entry" || fail "$entry is not a valid desktop entry"
    grep -qx 'Exec=kr572-panel' "$root/$entry" || fail "$entry does not start kr572-panel"
    grep -qx 'Icon=kr572-panel' "$root/$entry" || fail "$entry does not name the installed icon"
done
grep -qx 'Name=KR-572 Master Clock Control Center' "$root/usr/share/applications/kr572-panel.desktop" \
    || fail "the menu entry has the wrong name"
zcat "$root/usr/share/doc/kr572/changelog.Debian.gz" | head -1 | grep -qF "kr572 ($version-1)" \
    || fail "the changelog's latest entry is not for $version-1"

# The programs link the system's libraries and nothing else: no search path into a build tree, nothing missing.
for program in usr/bin/kr572-panel usr/bin/kr572-sim usr/libexec/kr572/kr572-settime; do
    readelf -d "$root/$program" | grep -qE 'RPATH|RUNPATH' && fail "$program carries a library search path"
    env -u LD_LIBRARY_PATH ldd "$root/$program" | grep -q 'not found' && fail "$program misses a library"
done

for program in usr/bin/kr572-panel usr/bin/kr572-sim usr/libexec/kr572/kr572-settime; do
    name=$(basename "$program")
    answer=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$root/$program" --version 2>/dev/null)
    [ "$answer" = "$name $version" ] || fail "$name --version answers '$answer'"
    env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$root/$program" --help >/dev/null 2>&1 \
        || fail "$name --help fails"
done

# The panel from the unpacked tree really starts (its own settings, the dry-run clock) and is still up a second later.
mkdir -p "$work/config"
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" KR572_CLOCK=dry-run \
    "$root/usr/bin/kr572-panel" >"$work/panel.log" 2>&1 &
panel=$!
sleep 1
if kill -0 "$panel" 2>/dev/null; then
    kill "$panel"
    wait "$panel" 2>/dev/null
else
    wait "$panel"
    fail "the installed panel ended at start with status $?: $(cat "$work/panel.log")"
fi

# The helper is packaged closed to all but root, and the postinst gives it to the group kr572 with the right to
# set the clock. The postinst runs twice, as at an upgrade, against the unpacked tree (DPKG_ROOT).
helper=$root/usr/libexec/kr572/kr572-settime
packaged=$(stat -c '%a %U %G' "$helper")
[ "$packaged" = "750 root root" ] || fail "the helper is packaged as $packaged"
[ -x "$work/control/postinst" ] || fail "the package has no executable postinst"
grep -qE 'groupdel|delgroup' "$work/control/"* && fail "a maintainer script removes the group"
cp -a /etc "$work/etc"
checks=$(DPKG_ROOT="$root" unshare --mount sh -ec '
    mount --bind "$1/etc" /etc
    "$1/control/postinst" configure >/dev/null
    "$1/control/postinst" configure "$2-1" >/dev/null
    gid=$(getent group kr572 | cut -d: -f3)
    echo "mode $(stat -c "%a %U %G" "$DPKG_ROOT/usr/libexec/kr572/kr572-settime")"
    echo "caps $(getcap "$DPKG_ROOT/usr/libexec/kr572/kr572-settime" | sed "s/.* //")"
    setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$DPKG_ROOT/usr/libexec/kr572/kr572-settime" \
        && echo "outsider may run it" || echo "outsider refused"
    setpriv --reuid=65534 --regid=65534 --groups="$gid" test -x "$DPKG_ROOT/usr/libexec/kr572/kr572-settime" \
        && echo "member may run it" || echo "member refused"
' sh "$work" "$version" 2>&1)
want='mode 750 root kr572
caps cap_sys_time=ep
outsider refused
member may run it'
[ "$checks" = "$want" ] || fail "after the postinst:"$'\n'"$checks"$'\n'"wanted:"$'\n'"$want"
# Only the helper holds a capability.
others=$(getcap -r "$root" 2>/dev/null | grep -v "^$helper ")
[ -z "$others" ] || fail "other files hold capabilities: $others"

[ "$failures" -eq 0 ] && echo "package $(basename "$deb"): all checks passed"
exit $((failures > 0))
