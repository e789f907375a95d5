#!/usr/bin/env bash
# Builds the Debian package the way a user does, with scripts/package, into a folder of its own, and checks what
# the script promises: the package's path alone on standard output, and a build without the test suite.
# Usage: build_package.sh <source dir> <build folder>
set -uo pipefail
source_dir=$1
folder=$2

for tool in dpkg-buildflags help2man cpack git; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# What the package was built from: the commit, and every change to it in the working tree. A tree that changed
# while it was built was built from no one state, and says so.
source_state() {
    git -C "$source_dir" rev-parse HEAD 2>/dev/null || { echo "no history"; return; }
    git -C "$source_dir" diff HEAD --binary
    (cd "$source_dir" && git ls-files -z --others --exclude-standard | xargs -0r sha256sum)
}

mkdir -p "$folder"
rm -f "$folder"/*.deb "$folder/package.out" "$folder/package.source"
before=$(source_state | sha256sum)
if ! KR572_BUILD_DIR=$folder bash "$source_dir/scripts/package" >"$folder/package.out" 2>"$folder/package.log"; then
    tail -50 "$folder/package.log"
    echo "FAIL: scripts/package"
    exit 1
fi
after=$(source_state | sha256sum)
if [ "$before" = "$after" ]; then echo "$before" >"$folder/package.source"; else echo "changed" >"$folder/package.source"; fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

deb=$(cat "$folder/package.out")
[ "$(wc -l <"$folder/package.out")" -eq 1 ] && [ -f "$deb" ] && [ "$(dirname "$deb")" = "$(cd "$folder" && pwd)" ] \
    || fail "scripts/package printed '$deb', not the path of the .deb in $folder"
# The package's build makes its three programs and no test or benchmark.
programs=$(cd "$folder/bin" && ls | sort | tr '\n' ' ')
[ "$programs" = "kr572-panel kr572-settime kr572-sim " ] || fail "the package build made $programs"
grep -rqs --include=CTestTestfile.cmake 'add_test' "$folder" && fail "the package build defines tests"

[ "$failures" -eq 0 ] && echo "package built: $deb"
exit $((failures > 0))
