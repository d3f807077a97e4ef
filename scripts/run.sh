#!/usr/bin/env bash
# Builds and runs the main job on its embedded default: `vorpel run` boots the built-in package offline,
# hands over to the sample game and lets it play one round, in a window when there is a display.
# Arguments are passed on to `vorpel run`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default >/dev/null
# With a display the app shows in a window; without one it runs headless.
window=()
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  window=(--window)
fi
exec ./build/bin/vorpel run "${window[@]}" "$@"
