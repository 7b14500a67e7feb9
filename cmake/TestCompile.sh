#!/usr/bin/env bash
# The compiler launcher of the test programs: TestCompile.sh [ccache] <compiler> <arguments...>
#
# Ordinary compilations run as given (through ccache when it is named, told
# to trust the precompiled header's macros and time stamps, without which it
# caches no compilation that uses one).
#
# A precompiled header (-o ….gch) is made in a folder of its own, loaded
# once to see that it is sound, and only then moved onto its name. GCC
# trusts a .gch completely: one whose page counts do not match its layout
# (seen once, served by the shared compiler cache to every build folder)
# sends every compilation that loads it into unbounded memory use. A header
# that does not load is made again with the cache told to replace its copy;
# if that fails too, the build stops here, not in every compilation after.
set -u

cache=()
case "${1##*/}" in
  ccache) cache=("$1"); shift ;;
esac
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

args=("$@")
out=
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  if [ "${args[i]}" = -o ]; then out=${args[i + 1]}; fi
done
case "$out" in
  *.gch) ;;
  *) exec "${cache[@]}" "$@" ;;
esac

header=${out%.gch}
work=$(mktemp -d "${out%/*}/pch.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cp "$header" "$work/" || exit 1
made=$work/${out##*/}

# The same command writing into the private folder, and the check: the
# compiler's own flags, the header loaded from the private folder, an empty
# source, nothing written.
make_args=()
check_args=()
for ((i = 0; i < ${#args[@]}; i++)); do
  a=${args[i]}
  case "$a" in
    -o) make_args+=(-o "$made"); i=$((i + 1)); continue ;;
    -MT | -MF) make_args+=("$a" "${args[i + 1]}"); i=$((i + 1)); continue ;;
    -MD | -MMD) make_args+=("$a"); continue ;;
    -c) make_args+=("$a" "${args[i + 1]}"); i=$((i + 1)); continue ;;
    -x) make_args+=("$a" "${args[i + 1]}"); i=$((i + 1)); continue ;;
    -include)
      make_args+=("$a" "${args[i + 1]}")
      if [ "${args[i + 1]}" -ef "$header" ]; then
        check_args+=(-include "$work/${header##*/}")
      else
        check_args+=(-include "${args[i + 1]}")
      fi
      i=$((i + 1)); continue ;;
  esac
  make_args+=("$a")
  check_args+=("$a")
done
# The first argument is the compiler itself.
compiler=${check_args[0]}
check_args=("${check_args[@]:1}")

loads() {
  # A sound header of these programs loads in about 200 MB; 2 GB or a
  # minute means it does not.
  (ulimit -v 2000000 && timeout 60 "$compiler" "${check_args[@]}" -Werror=invalid-pch \
     -fsyntax-only -x c++ /dev/null) 2>"$work/check.log"
}

"${cache[@]}" "${make_args[@]}" || exit
if ! loads; then
  if [ ${#cache[@]} -gt 0 ]; then
    echo "note: the cached precompiled header $out does not load; making it again" >&2
    rm -f "$made"
    CCACHE_RECACHE=1 "${cache[@]}" "${make_args[@]}" || exit
  fi
  if ! loads; then
    echo "error: the precompiled header $out does not load:" >&2
    head -c 2000 "$work/check.log" >&2
    exit 1
  fi
fi
mv -f "$made" "$out"
