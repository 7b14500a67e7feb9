#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Idempotent: packages already present are not touched, and apt is only
# consulted when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build ccache pkg-config g++ clang libclang-rt-14-dev
  # the LLVM linker, which links the programs in a fraction of the default one's time
  lld
  # generators run at build time (the shader-definition parser and scanner,
  # the script bindings)
  bison re2c python3
  # libraries
  libsparsehash-dev nlohmann-json3-dev libsdl2-dev
  # the OpenGL ES 1.1 device: EGL and OpenGL ES 1.1 through libglvnd, Mesa's
  # EGL vendor library and its software rasteriser, and their headers
  libegl1 libgles1 libegl-mesa0 libgl1-mesa-dri libegl-dev libgles-dev
  # the OpenGL ES 2 device's library, and the reference compiler its tests
  # check the generated GLSL ES texts with
  libgles2 glslang-tools
  # LZMA-compressed content bundles
  liblzma-dev
  # web requests (HTTP and HTTPS) and the disk cache's entry digests
  libcurl4-openssl-dev libssl-dev
  # image codecs of the texture library
  libpng-dev zlib1g-dev libjpeg-dev libstb-dev
  # connections over UDP under the networking layer
  libenet-dev
  # the procedural-material linker's unordered containers (its block
  # deduplication set)
  libboost-dev
  # the procedural-material linker's archive intake (7z archives of packages),
  # and a second 7z writer that shares nothing with ours for its test archives
  libarchive-dev 7zip
  # rigid-body simulation under the physics layer
  libbullet-dev
  # script runtime (loaded at run time; headers, compiler and the runtime folder's sources)
  libmono-2.0-dev libmonosgen-2.0-1 mono-runtime-common mono-mcs libunwind-dev
  # the framework assemblies every data folder's runtime folder ships
  libmono-corlib4.5-cil libmono-system4.0-cil libmono-system-core4.0-cil libmono-system-xml4.0-cil
  libmono-system-configuration4.0-cil libmono-security4.0-cil libmono-system-numerics4.0-cil
  libmono-system-security4.0-cil libmono-microsoft-csharp4.0-cil
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Direct3D devices' tests: Wine's Direct3D over Mesa, its Winelib C++
  # driver and headers, and an X server of each run's own (about 760 MB)
  wine64 wine64-tools libwine libwine-dev xvfb xauth
  # the Direct3D 11 shader containers' independent check: a second reader
  # that turns them into SPIR-V, and the SPIR-V validator
  vkd3d-compiler spirv-tools
  # the audio codecs' decoder of other WAV encodings, the tests' second reader of
  # the WAV files the engine writes, and the maker of encoded test fixtures
  libsndfile1-dev sox
  # the Ogg Vorbis and MPEG audio codecs' libraries (libvorbisenc makes test
  # streams in process), and the encoders of their test fixtures
  libogg-dev libvorbis-dev libmpg123-dev vorbis-tools lame twolame
  # speech for the sound level tests' realistic clip
  espeak-ng
  # the video texture's Theora picture decoder (its encoder makes the test movies)
  libtheora-dev
  # the tracker players' oracle (song timeline, length, metadata) in the tests
  # and their peer in the benchmark; never linked into the player
  libopenmpt-dev
  # fonts: the outline-font library, and the Debian fonts that the built-in
  # default font embeds and the font tests read
  libfreetype-dev fonts-dejavu-core fonts-dejavu-extra
  # FreeType's Python binding draws the GUI label's reference picture
  python3-freetype
  # benchmark peers only (the audio voices' resampling is compared with libsamplerate,
  # and the voices' mixing of a 3D scene with OpenAL Soft's offline rendering)
  libmimalloc-dev libtbb-dev libsamplerate0-dev libopenal-dev
  # the spectrum analysis is compared with KISS FFT's real-input transform
  libkissfft-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
