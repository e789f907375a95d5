#!/usr/bin/env bash
# Two builds of one commit in two folders give the same .deb byte for byte. The second is built afresh, at
# another time, in a folder of another name and length, with another umask, time zone and locale; the first is
# the one the package_build test made.
# Usage: reproducible_test.sh <source dir> <first build folder> <second build folder>
set -u
source_dir=$1
first=$2
second=$3

for tool in dpkg-deb cmp; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
one=$(cat "$first/package.out" 2>/dev/null)
[ -f "$one" ] || { echo "FAIL: no package in $first (see the package_build test)"; exit 1; }

rm -rf "$second"
mkdir -p "$second"
# A build folder's name reaches nothing in the package, so it differs in length too.
second=$second/with-a-longer-name
if ! (umask 077 && TZ=Pacific/Kiritimati LC_ALL=en_GB.UTF-8 LANG=en_GB.UTF-8 \
        bash "$(dirname "$0")/build_package.sh" "$source_dir" "$second"); then
    echo "FAIL: the second build"
    exit 1
fi
two=$(cat "$second/package.out")
# Two builds of two states of the tree say nothing of reproducibility (someone edited it meanwhile).
state_one=$(cat "$first/package.source" 2>/dev/null)
state_two=$(cat "$second/package.source")
if [ "$state_one" = changed ] || [ "$state_two" = changed ] || [ "$state_one" != "$state_two" ]; then
    echo "SKIP: the source tree changed between or during the two builds; run the test again"
    exit 77
fi

if cmp "$one" "$two"; then
    echo "the two builds made the same $(basename "$one") ($(stat -c %s "$one") bytes)"
    exit 0
fi

# Say where they differ: the archive's members, the control data, the files and their headers.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1 2; do
    deb=$one; [ "$n" = 2 ] && deb=$two
    mkdir -p "$work/$n/root" "$work/$n/control"
    (cd "$work/$n" && ar tv "$deb" >members.txt && dpkg-deb -c "$deb" >listing.txt)
    dpkg-deb -x "$deb" "$work/$n/root"
    dpkg-deb -e "$deb" "$work/$n/control"
    (cd "$work/$n" && find root control -type f -exec md5sum {} + | sort -k2 >sums.txt)
done
diff "$work/1/members.txt" "$work/2/members.txt"
diff "$work/1/listing.txt" "$work/2/listing.txt"
diff "$work/1/sums.txt" "$work/2/sums.txt"
# The objects that differ point at the sources whose compilation depends on the folder.
(cd "$first" && find . -name '*.o' -printf '%P\n') | while read -r object; do
    cmp -s "$first/$object" "$second/$object" || echo "differs: $object"
done
echo "FAIL: two builds of one commit made different packages: $one and $two"
exit 1
