#!/usr/bin/env bash
# Installs what is missing, builds the player and its sample content, and
# plays the sample. The player runs windowless (the null graphics device)
# until an OpenGL device exists; arguments are handed to the player.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orrery orrery_sample_data

player=build/src/app/orrery
echo "Orrery plays the sample content in ${player}-data without a window (log: ${player}-data/player.log); press Ctrl+C to stop it."
exec "$player" -no-window "$@"
