#!/usr/bin/env bash
# Installs what is missing, builds the player and its sample content, and
# plays the sample: in a window on the desktop OpenGL device when there is a
# display (or SDL_VIDEODRIVER names one, such as offscreen), else windowless
# on the null device. Arguments are handed to the player.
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
# Sound goes to the sound device; without one (no ALSA device, no sound
# server) to SDL's dummy driver, which plays it in silence.
if [ -z "${SDL_AUDIODRIVER:-}" ] && ! ls /dev/snd/pcm* >/dev/null 2>&1 &&
   [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pipewire-0" ]; then
  export SDL_AUDIODRIVER=dummy
fi
# The two players of a network session share the data folder: each role
# writes a log of its own (host-session.log, join-session.log) unless
# -log-file names one.
log=player.log
role_log=()
for argument in "$@"; do
  case "${argument,,}" in
    -host-session) log=host-session.log ;;
    -join-session) log=join-session.log ;;
    -log-file|-no-log-file) role_log=(keep) ;;
  esac
done
if [ "$log" != player.log ] && [ ${#role_log[@]} -eq 0 ]; then
  set -- "$@" -log-file "${player}-data/${log}"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${SDL_VIDEODRIVER:-}" ]; then
  echo "Orrery plays the sample content in ${player}-data in a window (log: ${player}-data/${log})."
  exec "$player" "$@"
fi
echo "Orrery plays the sample content in ${player}-data without a window (log: ${player}-data/${log}); press Ctrl+C to stop it."
exec "$player" -no-window "$@"
