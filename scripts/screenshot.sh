#!/usr/bin/env bash
# Starts the window under a virtual X server (Xvfb) in a scratch working directory and saves a
# PNG of it. Usage: scripts/screenshot.sh [PROGRAM] [OUT.png]
#   PROGRAM defaults to build/release/app/quarrymint, OUT.png to docs/window.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/release/app/quarrymint}")
out=$(realpath -m "${2:-$root/docs/window.png}")
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  "$1" & pid=$!
  id=
  for i in $(seq 1 100); do
    id=$(xwininfo -name "Quarrymint v.1.00" 2>/dev/null | sed -n "s/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p") || true
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "the window did not appear" >&2; kill $pid; exit 1; }
  sleep 1  # let the first paint finish
  import -window "$id" "$2"
  kill $pid; wait $pid 2>/dev/null || true
' _ "$program" "$out"
echo "saved $out"
