#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orrery
exec ./build/src/app/orrery "$@"
