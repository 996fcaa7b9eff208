#!/usr/bin/env bash
# Runs a test program that shows OpenGL widgets: on a private Xvfb display (xcb), with its own
# HOME and runtime folder. When LUMELLE_GL_PRELOAD names Mesa's software rasteriser (sanitizer
# builds), it is preloaded: Mesa unloads it at exit, so its leaks would otherwise show as
# unknown modules; the X and font libraries' one-off leaks are suppressed by name.
# LUMELLE_XVFB_SCREEN sets the screen (default 1600x1200x24).
#
# Xvfb chooses its display itself (-displayfd): it takes the first number no other X server holds
# and writes it back once it accepts clients. A number chosen here and then handed to the server
# (xvfb-run -a) can be taken by another test's server in between, which then fails to start.
set -euo pipefail
tmp=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
mkdir -p "$tmp/home" && mkdir -m 700 "$tmp/run"
mkfifo "$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${LUMELLE_XVFB_SCREEN:-1600x1200x24}" 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
display=
read -r display <"$tmp/display" || true
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
envs=(DISPLAY=":$display" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=xcb)
if [ -n "${LUMELLE_GL_PRELOAD:-}" ]; then
  envs+=(LD_PRELOAD="$LUMELLE_GL_PRELOAD"
         ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
         LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/gl-leaks.supp")
fi
status=0
env "${envs[@]}" "$@" || status=$?
exit "$status"
