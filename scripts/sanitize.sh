#!/usr/bin/env bash
# The core's and the shell's tests built with AddressSanitizer and UndefinedBehaviorSanitizer and
# run, in build-sanitize/ (VARNHOLT_SANITIZE_BUILD_DIR overrides). The page is not built again:
# its asset table comes from the regular build folder given (default build/). The first finding
# stops its test and fails the run.
# The task pool's and the locks' tests are also built with ThreadSanitizer and run, in build-tsan/
# (VARNHOLT_TSAN_BUILD_DIR overrides).
# Usage: sanitize.sh [REGULAR_BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
regular="$(realpath -m "${1:-${VARNHOLT_BUILD_DIR:-$here/build}}")"
sanitize="${VARNHOLT_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
tsan="${VARNHOLT_TSAN_BUILD_DIR:-$here/build-tsan}"

VARNHOLT_BUILD_DIR="$regular" bash "$here/scripts/build.sh" --target varnholt_assets

# The build runs test binaries too (to list their tests), so the options hold for it as well.
# AddressSanitizer leaves the fatal signals alone: the crash reporter's handler, which hands a
# signal on to the handler it replaced, is under test, and the process must die of the signal.
asan=(halt_on_error=1 detect_leaks=1 check_initialization_order=1 strict_init_order=1
  handle_segv=0 handle_sigbus=0 handle_sigfpe=0)
ASAN_OPTIONS="$(IFS=:; echo "${asan[*]}")"
export ASAN_OPTIONS
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
VARNHOLT_BUILD_DIR="$sanitize" bash "$here/scripts/build.sh" -DVARNHOLT_SANITIZE=ON \
  -DVARNHOLT_ASSETS_TABLE="$regular/shell/generated/assets_table.cpp" --target core_shell_tests
(cd "$sanitize" && ctest --output-on-failure --no-tests=error -j "$(nproc)" -L '^(core|shell)$')

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
VARNHOLT_BUILD_DIR="$tsan" bash "$here/scripts/build.sh" -DVARNHOLT_SANITIZE_THREAD=ON \
  -DVARNHOLT_BUILD_SHELL=OFF --target test_runtime
(cd "$tsan" && ctest --output-on-failure --no-tests=error -j "$(nproc)" -R '^(TaskPool|Join|ForEachLimited|RwLock|FifoMutex)\.')
