#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh           normal build (build/)
#   ./test.sh --asan    AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
#   ./test.sh --asan-heaps  the same over the program's own heaps, poisoned (build-asan-heaps/)
#   ./test.sh --tsan    ThreadSanitizer build of the threaded tests (build-tsan/)
# Extra arguments after the mode are handed to ctest (for example -R Tlsf).
set -euo pipefail
cd "$(dirname "$0")"

mode=normal
case "${1:-}" in
  --asan) mode=asan; shift ;;
  --asan-heaps) mode=asan-heaps; shift ;;
  --tsan) mode=tsan; shift ;;
esac

./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

case "$mode" in
  normal) dir=build;      cfg=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)   dir=build-asan; cfg=(-DCMAKE_BUILD_TYPE=Debug -DORRERY_SANITIZE=address) ;;
  asan-heaps) dir=build-asan-heaps; cfg=(-DCMAKE_BUILD_TYPE=Debug -DORRERY_SANITIZE=address-heaps) ;;
  # Benchmarks measure nothing under ThreadSanitizer; that build leaves
  # them out.
  tsan)   dir=build-tsan; cfg=(-DCMAKE_BUILD_TYPE=Debug -DORRERY_SANITIZE=thread -DORRERY_BUILD_BENCH=OFF) ;;
esac

cmake -S . -B "$dir" -G Ninja "${cfg[@]}" "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
ctest_args=(--test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600)
if [ "$mode" = tsan ]; then
  # Only the tests that exercise threads are worth the slow-down; their
  # names say so (script filters run on the mixer's thread; the network
  # peers service their sockets on threads of their own, the echo runs on a
  # worker and the name server and relay stand-ins on theirs; the session's
  # managers, stand-ins and tester run over such peers, and so do the
  # synchronised objects, remote calls and network instantiation; the
  # sessions between real players, whose players run the script runtime's
  # finaliser and the layer's service threads beside the main thread, and
  # the network bindings on the runtime).
  ctest_args+=(-R '(Thread|Mutex|Semaphore|Lock|Job|Ring|Concurren|Race|Loader|Async|ScriptFilter|NetPeer|NetNamedCall\.|NetPlugin\.|ConnectedPair\.|HostileHandshake\.|HostileSealedHandshake\.|Echo\.|EchoTargets\.|/Resolution\.|Diagnostics\.|PeerManager|PeerDispatch|NatTest\.|NatFailures|RelayTest\.|TesterTest\.|TesterReplies|EchoQueue\.|SessionProcess\.|SyncSession\.|SyncTest\.|SyncGroups|SyncBadStates|RemoteCallTest\.|BufferedCallRemoval|InstantiationTest\.|HostileInstantiations|ReceiveCallTest\.|RefusedCalls|ThreePlayerSession\.|SessionByteCounters\.|HostileSessionPeer\.|NetworkBindings\.)')
  # The suppressions name only libraries not built with the sanitizer (the
  # script runtime, Mesa's rasteriser), never our code.
  # Lock-order inversions are reported too (detect_deadlocks is on by
  # default): a cycle in the order two locks are taken is a fault even when
  # no run happens to deadlock.
  # The out-of-memory tests ask for more than any allocator gives: as in the
  # address build, the sanitizer's allocator then returns null, as the C
  # runtime's does, instead of ending the process.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 allocator_may_return_null=1 suppressions=$PWD/tests/tsan-suppressions.txt"
fi
if [ "$mode" = asan ] || [ "$mode" = asan-heaps ]; then
  # Allocation stacks come from the frame-pointer walk (the default, stated):
  # the C++ runtime's unwinder, asked for a stack inside every allocation,
  # deadlocks once the OpenGL driver's shader compiler has registered the
  # frames of its generated code (it allocates while it holds the lock that
  # the nested walk takes again), and it knows nothing of the script
  # runtime's generated code either. Our code keeps its frame pointers, so
  # the suppressions still see whether a system library is on a stack; the
  # graphics drivers stay loaded to the end in this build, so what they hold
  # is not taken for a leak (src/core/sanitizer). The script runtime copies
  # whole thread stacks (guard areas included) when a thread enters its
  # collector-safe state: tests/asan-suppressions.txt suppresses the reports
  # of interceptors the runtime calls, so that the scripted player tests run
  # under the sanitizer too. Its collector scans thread stacks for object
  # references, so stack frames must stay on the real stack
  # (detect_stack_use_after_return=0, the default, stated).
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=1:detect_stack_use_after_return=0:suppressions=$PWD/tests/asan-suppressions.txt}"
  export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt print_suppressions=0"
fi
ctest "${ctest_args[@]}" "$@"
