#!/bin/sh
# kr572-panel's own options answer without any display and start nothing; every other argument waits for the
# application object, which takes Qt's own options, and the rest is refused as before.
# Usage: panel_command_line_test.sh <kr572-panel> <version>
panel=$1
version=$2
failures=0

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

# expect <display> <status> <stdout text> <stderr text> <arguments...>: <display> "none" runs with no display at
# all, "offscreen" on Qt's display-less platform. An empty text expects that stream to stay empty. Whatever the
# answer, the run must neither write the settings file nor open Com1 (the trace would log its port-open).
expect() {
    display=$1 status=$2 out=$3 err=$4
    shift 4
    args="$*"
    rm -rf "$work/config" "$work/trace"
    mkdir "$work/config"
    if [ "$display" = none ]; then
        set -- env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$panel" "$@"
    else
        set -- env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM="$display" "$panel" "$@"
    fi
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" KR572_TRACE="$work/trace" \
        timeout 20 "$@" </dev/null >"$work/out" 2>"$work/err"
    got=$?
    if [ "$got" -ne "$status" ] \
        || { [ -n "$out" ] && ! grep -qF -- "$out" "$work/out"; } || { [ -z "$out" ] && [ -s "$work/out" ]; } \
        || { [ -n "$err" ] && ! grep -qxF -- "$err" "$work/err"; } || { [ -z "$err" ] && [ -s "$work/err" ]; } \
        || [ -n "$(ls -A "$work/config")" ] || [ -e "$work/trace" ]; then
        echo "FAIL ($display): kr572-panel $args: status $got (want $status)"
        echo "  stdout: $(head -c 600 "$work/out")"
        echo "  stderr: $(head -c 600 "$work/err")"
        echo "  written: $(ls -A "$work/config") $(test -e "$work/trace" && echo trace)"
        failures=$((failures + 1))
    fi
}

usage="Usage: kr572-panel [options]"
qt_options="--platform <platformName[:options]>"

# Over ssh, in a build chroot, for help2man: every option --help lists.
expect none 0 "$usage" "" --help
expect none 0 "$usage" "" -h
expect none 0 "$qt_options" "" --help-all
expect none 0 "kr572-panel $version" "" --version
expect none 0 "kr572-panel $version" "" -v
# As before: help wins over the version, and either over a stray argument.
expect none 0 "$usage" "" --version --help
expect none 0 "$usage" "" --help stray
expect none 0 "kr572-panel $version" "" --version stray

# Qt's own options keep working beside the panel's, and what neither knows is refused.
expect offscreen 0 "kr572-panel $version" "" -platform offscreen --version
expect offscreen 0 "$qt_options" "" -style Fusion --help-all
expect offscreen 0 "Usage: " "" -reverse --help
expect offscreen 2 "" "kr572-panel: Unknown option 'bogus'." --bogus
expect offscreen 2 "" "kr572-panel: Unknown option 'bogus'." -platform offscreen --bogus --help
expect offscreen 2 "" "kr572-panel: unexpected argument 'stray'" stray
expect offscreen 2 "" "kr572-panel: unexpected argument 'stray'" -style Fusion stray

exit "$failures"
