#!/usr/bin/env bash
# Builds the backend with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of its own and runs the backend tests under them (the GoogleTest
# binary in private keyrings, without one, and the printer suites on the
# private CUPS), so that a memory error, a leak or undefined behaviour in our
# code fails the run. Then the same with ThreadSanitizer in a second folder,
# so that a data race in our code fails it. Warnings are errors in these builds.
#
#   scripts/run-sanitizers.sh [FOLDER]     (default: build-asan; the thread
#                                           build goes to FOLDER-tsan, or
#                                           PW_TSAN_DIR; PW_SANITIZER_STEPS
#                                           "address", "thread" or both)
#
# run-tests.sh calls it after the normal tests, with the test environment set
# (fresh home, Berlin time, German locale). CMAKE_BUILD_PARALLEL_LEVEL limits
# the build's jobs; PW_SANITIZER_SHARDS the number of test processes that
# share the suite (default: the number of cores, at most 6).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
CHECKED_DIR=$(realpath -m "${1:-build-asan}")
SUPP="$ROOT/tests/sanitizer"
export TZ=${TZ:-Europe/Berlin}
CORES=$(nproc)
SHARDS=${PW_SANITIZER_SHARDS:-$((CORES < 6 ? CORES : 6))}

# The steps to run: both by default; PW_SANITIZER_STEPS=thread runs one.
STEPS=${PW_SANITIZER_STEPS:-address thread}
THREAD_DIR=$(realpath -m "${PW_TSAN_DIR:-$CHECKED_DIR-tsan}")

# Stop at the first report, with its stack. Leaks are reported when a test
# process ends; tests/sanitizer/ lists what the report leaves out.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# GLib's slice allocator would hide its blocks from the sanitizer.
export G_SLICE=always-malloc G_DEBUG=gc-friendly
mkdir -p "$CHECKED_DIR"
cat "$SUPP/leaks.supp" "$SUPP/glib_allocations.supp" >"$CHECKED_DIR/leaks-quick.supp"
cp "$SUPP/leaks.supp" "$CHECKED_DIR/leaks-full.supp"

# The suites that reach GLib through our code (the credential store) run
# with full stacks, so that a block of GLib's that our code loses is
# reported too; everything else with quick stacks (full ones make a run
# several times slower).
GLIB_SUITES='Keyring.*:SecretCommands.*:EbayWithApp.*:EbayCommands.*:RelayTenant*:RelayBinding.*:SetupStatus.*'
# A test whose point is a time limit, or a count that real time decides (the
# fetches of a burst of push notifications), runs in the normal build only: the
# checked code runs several times slower.
TIMED='RelayBinding.TaskEndsPromptlyWhenTheAppStops:Bursts/PushBursts.*'
# Not steady in this build yet: now and then a call to the fake eBay gets no
# answer within the whole limit (the normal build runs it every time).
UNSTEADY='Sync.FetchFaultsStoreNothingAndTheNextRunCatchesUp'
# Suites with their own surroundings, run below.
CUPS_SUITES='Printers*:PrintQueueCups*:PrintingCommandsCups*:ShippingCups*:DocumentsCups*'
OWN="KeyringUnavailable.*:$CUPS_SUITES"

LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT

# One test process: a name, then the environment and the command. Each has
# its own home, so the private keyrings and data folders never meet.
run_part() {
  local name=$1
  shift
  local home="$LOGS/$name.home"
  mkdir -p "$home"
  local begin=$SECONDS
  if timeout 900 env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" "$@" >"$LOGS/$name.log" 2>&1; then
    echo "ok      $name ($((SECONDS - begin)) s)"
  else
    echo "FAILED  $name ($((SECONDS - begin)) s)"
    touch "$LOGS/$name.failed"
    return 1
  fi
}

quick="LSAN_OPTIONS=suppressions=$CHECKED_DIR/leaks-quick.supp:print_suppressions=0"
full="LSAN_OPTIONS=suppressions=$CHECKED_DIR/leaks-full.supp:print_suppressions=0"
full_stacks="ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0:malloc_context_size=16"

# The whole suite with one test binary: the shards, the suites that reach
# GLib, the one without a keyring and the printer suites. Arguments: the
# binary, a prefix for the parts' names, then the environment settings of
# the quick parts, of the full parts and their stacks.
run_suite() {
  local tests=$1 tag=$2 quick_env=$3 full_env=$4 full_stacks_env=$5
  local pids=()
  for ((i = 0; i < SHARDS; i++)); do
    run_part "$tag-backend-$((i + 1))-of-$SHARDS" env "$quick_env" GTEST_TOTAL_SHARDS="$SHARDS" GTEST_SHARD_INDEX="$i" \
      tests/with_keyring.sh "$tests" --gtest_brief=1 "--gtest_filter=-$GLIB_SUITES:$TIMED:$UNSTEADY:$OWN" &
    pids+=($!)
  done
  run_part "$tag-backend-glib" env "$full_env" "$full_stacks_env" \
    tests/with_keyring.sh "$tests" --gtest_brief=1 "--gtest_filter=$GLIB_SUITES-$TIMED" &
  pids+=($!)
  run_part "$tag-backend-without-keyring" env "$full_env" "$full_stacks_env" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
    "$tests" --gtest_brief=1 --gtest_filter='KeyringUnavailable.*' &
  pids+=($!)
  # As in the normal run: the bought shipping labels and the pushed sale keep
  # their keys in a private keyring.
  run_part "$tag-printers" env "$quick_env" tests/with_keyring.sh tests/cups/with-private-cups.sh "$tests" \
    --gtest_brief=1 "--gtest_filter=$CUPS_SUITES" &
  pids+=($!)
  local failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return $failed
}

report_failures() {
  for mark in "$LOGS"/*.failed; do
    echo "===== $(basename "$mark" .failed)"
    cat "${mark%.failed}.log"
  done
}

# A build in a folder of its own: the folder, a name, then the CMake
# settings. Only the test binary and the programs it starts; no benchmarks,
# no front end.
build_checked() {
  local dir=$1 name=$2
  shift 2
  local begin=$SECONDS
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$dir" --target parcelwren_tests -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$CORES}"
  echo "$name build: $((SECONDS - begin)) s"
}

# -Og keeps the address build quick and the stacks readable; the library
# assertions add bounds checks to the standard containers (no change of ABI).
ADDRESS_BUILD=(-DCMAKE_CXX_FLAGS_DEBUG="-Og -g -D_GLIBCXX_ASSERTIONS" -DPW_SANITIZE=address,undefined)
THREAD_BUILD=(-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DPW_SANITIZE=thread)
step_wanted() { [[ " $STEPS " == *" $1 "* ]]; }

# The suite under one build: the binary, a name, then the arguments of
# run_suite. The first failure ends the script with the failed parts' logs.
check_suite() {
  local tests=$1 name=$2
  shift 2
  local begin=$SECONDS
  if ! run_suite "$tests" "$@"; then
    echo "$name run: $((SECONDS - begin)) s"
    report_failures
    exit 1
  fi
  echo "$name run: $((SECONDS - begin)) s"
}

if step_wanted address; then
  build_checked "$CHECKED_DIR" AddressSanitizer "${ADDRESS_BUILD[@]}"
  check_suite "$CHECKED_DIR/tests/parcelwren_tests" AddressSanitizer asan "$quick" "$full" "$full_stacks"
fi

# ThreadSanitizer cannot share a build with the AddressSanitizer: the same
# suite runs under it in a second folder. tests/sanitizer/threads.supp leaves
# out only races inside libraries built without it (GLib, GIO, libsecret,
# cpp-httplib), each with its reason; the first report ends the test process.
# Leaks are the AddressSanitizer's part; no part needs longer stacks here.
if step_wanted thread; then
  build_checked "$THREAD_DIR" ThreadSanitizer "${THREAD_BUILD[@]}"
  thread_env="TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/threads.supp"
  check_suite "$THREAD_DIR/tests/parcelwren_tests" ThreadSanitizer tsan "$thread_env" "$thread_env" "$thread_env"
fi
