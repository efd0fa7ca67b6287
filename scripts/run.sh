#!/usr/bin/env bash
# Installs what is missing, builds, and starts the updater on a simulated controller whose state
# lives in the user's cache folder (first start: firmware 1.2.4, an update is offered).
# With a display the window opens there (one that cannot be reached: the updater says so and the
# script ends with its non-zero status). Without one the updater runs on a private X server and
# run_wizard clicks through the update as a user would (UPDATE, the success screen, FINISH),
# keeping a screenshot of every screen it passed; the exit status says whether it succeeded.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dravon_updater run_wizard

folder="${XDG_CACHE_HOME:-$HOME/.cache}/dravon-mk3-updater"
mkdir -p "$folder"
export BK_DRAVON_SIM="$folder/controller.state"
unset BK_PRESENTER BK_CLOCK_RATE
program=build/updater/dravon_updater
echo "run: the simulated controller lives in $BK_DRAVON_SIM (delete it to start again from 1.2.4)"

if [ -n "${DISPLAY:-}" ]; then
  status=0
  "$program" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run: the updater ended with status $status on DISPLAY=$DISPLAY (without DISPLAY it runs on a private X server)" >&2
  fi
  exit "$status"
fi
exec build/updater/tools/run_wizard "$program" "$BK_DRAVON_SIM" "$folder/screens-$(date +%Y%m%d-%H%M%S)"
