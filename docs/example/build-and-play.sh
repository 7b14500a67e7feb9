#!/usr/bin/env bash
# Builds the worked example into a data folder of its own and plays it.
#
#   docs/example/build-and-play.sh [--build <build folder>] [--out <folder>] [player options ...]
#
# --build  the CMake build folder that holds the player, its built-in
#          resources, the content tool and the engine's script library
#          (default: build/ at the top of the source tree; make them with
#          `cmake --build build --target orrery orrery_sample_data orrery-content`)
# --out    where the example is built (default: <build folder>/example)
#
# What it makes in <out>:
#   playground                  the player (a hard link to it, else a copy): the
#                               player looks for its data folder beside its
#                               own file, so it gets a file of its own here
#   orrery_builtin.assets       the built-in resources, beside the player
#   playground-data/            the data folder (<program>-data):
#     globalmanagers.assets     from globalmanagers.json
#     content0                  the first level, from content0.json
#     assets0                   its shared assets, from assets0.json
#     Scripts/                  OrreryEngine.dll and Playground.dll
#     Runtime/                  the script runtime (scripts/make-runtime-folder.sh)
#   work/                       the descriptions and the media make-media.py
#                               wrote, which the content tool reads
# Then it runs the player with the remaining options (with -no-window when
# there is no display and SDL_VIDEODRIVER names no driver).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$top/build
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$out" ] || out=$build/example

tool=$build/tools/content/orrery-content
player=$build/src/app/orrery
builtin=$build/src/app/orrery_builtin.assets
engine=$build/src/app/orrery-data/Scripts/OrreryEngine.dll
for needed in "$tool" "$player" "$builtin" "$engine"; do
  if [ ! -e "$needed" ]; then
    echo "$0: $needed is missing: cmake --build $build --target orrery orrery_sample_data orrery-content" >&2
    exit 1
  fi
done

# The descriptions and the media they name, side by side.
work=$out/work
data=$out/playground-data
mkdir -p "$work" "$data/Scripts"
cp "$here"/globalmanagers.json "$here"/content0.json "$here"/assets0.json "$work"/
python3 "$here/make-media.py" "$work"

# The object-store files of the data folder.
"$tool" build "$work/globalmanagers.json" "$data/globalmanagers.assets"
"$tool" build "$work/content0.json" "$data/content0"
"$tool" build "$work/assets0.json" "$data/assets0"

# The scripts: the engine's library and ours, compiled against it.
cp "$engine" "$engine.mdb" "$data/Scripts/"
mcs -nologo -debug -target:library -warnaserror+ -out:"$data/Scripts/Playground.dll" \
    -r:"$data/Scripts/OrreryEngine.dll" "$here"/scripts/*.cs
"$top/scripts/make-runtime-folder.sh" "$data"

# The player and its built-in resources beside the data folder.
ln -f "$player" "$out/playground" 2>/dev/null || cp -f "$player" "$out/playground"
cp -f "$builtin" "$out/orrery_builtin.assets"

options=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${SDL_VIDEODRIVER:-}" ]; then options=(-no-window); fi
echo "Playing the example in $data (log: $data/player.log)"
exec "$out/playground" "${options[@]}" "$@"
