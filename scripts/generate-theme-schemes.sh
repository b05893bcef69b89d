#!/usr/bin/env bash
# Regenerates quorel/app/theme/generated_schemes.cpp. Needs Node and the npm registry; installs
# material-color-utilities 0.3.0 into a temporary folder, never into the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --silent --no-save --no-package-lock \
    @material/material-color-utilities@0.3.0 >/dev/null)
node scripts/generate-theme-schemes.mjs "$work" >"$work/generated_schemes.cpp"
mv "$work/generated_schemes.cpp" quorel/app/theme/generated_schemes.cpp
echo "wrote quorel/app/theme/generated_schemes.cpp"
