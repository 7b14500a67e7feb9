#!/usr/bin/env bash
# Builds the script runtime folder of a data folder from the installed Debian
# packages (libmonosgen-2.0-1, libmono-corlib4.5-cil and the framework
# assemblies' packages; scripts/install-deps.sh installs them):
#
#   <data>/Runtime/libmonosgen-2.0.so.1   the runtime library
#   <data>/Runtime/lib/mono/4.5/          mscorlib.dll
#   <data>/Runtime/lib/mono/gac/          the framework assemblies the C#
#                                         compiler references by default
#                                         (System, System.Core and what they
#                                         load), and any further framework
#                                         assemblies named on the command line
#   <data>/Runtime/lib/libmono-native.so  the framework's native helpers (number
#                                         formatting, files, time zones)
#   <data>/Runtime/etc/mono/config        the runtime's configuration: where the
#                                         framework finds its native helpers
#   <data>/Scripts/                       the script assemblies
#
# Usage: make-runtime-folder.sh [--link] <data-folder> [Assembly.dll ...]
#   --link  symbolic links instead of copies (test folders)
set -euo pipefail

mode=copy
if [ "${1:-}" = "--link" ]; then
  mode=link
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--link] <data-folder> [Assembly.dll ...]" >&2
  exit 2
fi
data=$1
shift

library=""
for candidate in /usr/lib/libmonosgen-2.0.so.1 /usr/lib/x86_64-linux-gnu/libmonosgen-2.0.so.1; do
  if [ -e "$candidate" ]; then library=$candidate; break; fi
done
framework=/usr/lib/mono/4.5
native=""
for candidate in /usr/lib/libmono-native.so /usr/lib/x86_64-linux-gnu/libmono-native.so; do
  if [ -e "$candidate" ]; then native=$candidate; break; fi
done
if [ -z "$library" ] || [ -z "$native" ] || [ ! -f "$framework/mscorlib.dll" ]; then
  echo "$0: the script runtime is not installed (libmonosgen-2.0-1, libmono-corlib4.5-cil)" >&2
  exit 1
fi

place() {  # place <source> <target>
  rm -f "$2"
  if [ "$mode" = link ]; then
    ln -s "$(readlink -f "$1")" "$2"
  else
    cp -L "$1" "$2"
  fi
}

runtime="$data/Runtime"
mkdir -p "$runtime/lib/mono/4.5" "$runtime/etc/mono" "$data/Scripts"
place "$library" "$runtime/libmonosgen-2.0.so.1"
place "$framework/mscorlib.dll" "$runtime/lib/mono/4.5/mscorlib.dll"
place "$native" "$runtime/lib/libmono-native.so"
# Scripts compiled with the compiler's defaults reference System and
# System.Core (collections such as HashSet, LINQ, Stopwatch); those load
# System.Xml, System.Configuration, Mono.Security and System.Numerics in turn.
default_assemblies=(System.dll System.Core.dll System.Xml.dll System.Configuration.dll Mono.Security.dll
                    System.Numerics.dll System.Security.dll Microsoft.CSharp.dll)
# The runtime finds framework assemblies other than the core library in its
# assembly cache (lib/mono/gac/<name>/<version>__<key token>/<name>.dll), the
# layout the installed framework has: each is placed where its installed
# copy lies in that cache.
rm -rf "$runtime/lib/mono/gac"
for assembly in "${default_assemblies[@]}" "$@"; do
  if [ ! -e "$framework/$assembly" ]; then
    echo "$0: no framework assembly $assembly in $framework" >&2
    exit 1
  fi
  installed=$(readlink -f "$framework/$assembly")
  case "$installed" in
    */mono/gac/*) cached=${installed#*/mono/gac/} ;;
    *) echo "$0: $framework/$assembly is not in the installed assembly cache" >&2; exit 1 ;;
  esac
  mkdir -p "$runtime/lib/mono/gac/$(dirname "$cached")"
  place "$installed" "$runtime/lib/mono/gac/$cached"
done

# The framework's native helpers are named by a library name of their own;
# $mono_libdir is the runtime's lib folder.
rm -f "$runtime/config"
cat > "$runtime/etc/mono/config.new" <<'CONFIG'
<configuration>
  <dllmap dll="System.Native" target="$mono_libdir/libmono-native.so" os="!windows" />
</configuration>
CONFIG
mv "$runtime/etc/mono/config.new" "$runtime/etc/mono/config"
