#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts Quorel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
if [ ! -x build/release/bin/quorel ]; then
    echo "Quorel's desktop program is not built yet: so far this tree holds the audio engine"
    echo "and its tests (scripts/test.sh). There is nothing to start."
    exit 1
fi
exec build/release/bin/quorel "$@"
