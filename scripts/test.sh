#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh              release build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/ (concurrency tests only)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE2_WERROR=ON); filter=(); targets=()
case "${1:-}" in
  --sanitize) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DMORVANE2_WERROR=ON -DMORVANE2_SANITIZE=ON -DMORVANE2_BENCH=OFF) ;;
  --tsan) dir=build-tsan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE2_WERROR=ON -DMORVANE2_TSAN=ON -DMORVANE2_BENCH=OFF); filter=(-L concurrency); targets=(--target concurrency_tests) ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--sanitize|--tsan]" >&2; exit 2 ;;
esac

jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
# The sanitizer runtime of GCC 12 guesses a dynamic TLS block's extent from a header that
# glibc has not written since 2.25; when a block (Mesa's, in the editor's window tests) lands
# at the offset that header would have, the leak checker scans a wild range and crashes at
# exit. Not following dynamic TLS avoids the guess; nothing of ours lives there.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
# The OpenGL driver's own leaks (the editor's window tests) are not ours.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "${filter[@]}"

# The ThreadSanitizer build makes only the programs that hold concurrency tests; where the full
# build is at hand, it must not have found more of them than were run here.
if [ "$dir" = build-tsan ] && [ -d build ]; then
  count() { ctest --test-dir "$1" -N -L concurrency | sed -n 's/^Total Tests: //p'; }
  full=$(count build); ran=$(count build-tsan)
  if [ -n "$full" ] && [ "$full" != "$ran" ]; then
    echo "concurrency tests: $ran built for ThreadSanitizer, $full in the full build" >&2
    exit 1
  fi
fi
