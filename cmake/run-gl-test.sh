#!/usr/bin/env bash
# Runs a test program that shows OpenGL widgets: on a private Xvfb display (xcb), with its own
# HOME and runtime folder. When LUMELLE_GL_PRELOAD names Mesa's software rasteriser (sanitizer
# builds), it is preloaded: Mesa unloads it at exit, so its leaks would otherwise show as
# unknown modules; the X and font libraries' one-off leaks are suppressed by name.
# LUMELLE_XVFB_SCREEN sets the screen (default 1600x1200x24).
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" && mkdir -m 700 "$tmp/run"
envs=(HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=xcb)
if [ -n "${LUMELLE_GL_PRELOAD:-}" ]; then
  envs+=(LD_PRELOAD="$LUMELLE_GL_PRELOAD"
         ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
         LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/gl-leaks.supp")
fi
exec xvfb-run -a -s "-screen 0 ${LUMELLE_XVFB_SCREEN:-1600x1200x24}" env "${envs[@]}" "$@"
