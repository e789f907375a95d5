#!/bin/sh
# kr572-settime with arguments only answers --help and --version or refuses; without any it serves requests.
# Usage: settime_command_line_test.sh <kr572-settime> <version>
helper=$1
version=$2
failures=0

# expect <status> <stdout line> <stderr line> <arguments...>: an empty text expects that stream to stay empty.
expect() {
    status=$1 out=$2 err=$3
    shift 3
    "$helper" "$@" </dev/null >out.txt 2>err.txt
    got=$?
    if [ "$got" -ne "$status" ] \
        || { [ -n "$out" ] && ! grep -qxF "$out" out.txt; } || { [ -z "$out" ] && [ -s out.txt ]; } \
        || { [ -n "$err" ] && ! grep -qxF "$err" err.txt; } || { [ -z "$err" ] && [ -s err.txt ]; }; then
        echo "FAIL: kr572-settime $*: status $got (want $status)"
        echo "  stdout: $(cat out.txt)"
        echo "  stderr: $(cat err.txt)"
        failures=$((failures + 1))
    fi
}

cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT

expect 0 "Usage: kr572-settime" "" --help
expect 0 "Usage: kr572-settime" "" -h
expect 0 "kr572-settime $version" "" --version
expect 2 "" "kr572-settime: unknown option '--bogus'" --bogus
expect 2 "" "kr572-settime: unknown option '-v'" -v
expect 2 "" "kr572-settime: unexpected argument 'stray'" stray
expect 2 "" "kr572-settime: unexpected argument 'extra'" --version extra
expect 2 "" "kr572-settime: unexpected argument '--help'" --help --help
# No arguments: the request loop, which ends quietly at the end of its input.
expect 0 "" ""

exit "$failures"
