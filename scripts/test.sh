#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: once under AddressSanitizer and
# UndefinedBehaviorSanitizer (all tests), once under ThreadSanitizer (the threaded tests), and the
# codec's tests once more under a guard-page allocator (see run_guard_page_suite).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
# Let ccache hit across clones in different folders.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
# Builds a tree and runs its tests: those of one label (and only their programs are built), or all.
run_suite() {
  local dir=$1; shift
  local label=$1; shift
  cmake -S . -B "$dir" -G Ninja -DBUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" ${label:+--target "${label}_tests"}
  run_tests "$dir" "$label"
}

# Runs the tests of a built tree (those of one label, or all), one ctest entry per case.
run_tests() {
  local dir=$1 label=$2
  # Whatever the tests write for themselves goes into the build folder, not the machine's /tmp.
  export TMPDIR="$PWD/$dir/tmp"
  rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
  # End-to-end cases run real servers and loops on loopback under sanitizers; a case that fails
  # is run again (up to 3 times) so that a slow start on a busy machine does not fail the run.
  local args=(--output-on-failure -j "$jobs" --test-dir "$dir" --repeat until-pass:3)
  if [ -n "$label" ]; then args+=(-L "$label"); fi
  # A retry that passes hides a fault: every such case is noted and listed at the end of the run.
  local rc=0 out="$dir/ctest${label:+-$label}.out"
  ctest "${args[@]}" 2>&1 | tee "$out" || rc=$?
  awk -v suite="$dir" '
    match($0, /Test +#[0-9]+: [^ ]+ /) {
      name = substr($0, RSTART, RLENGTH); sub(/Test +#[0-9]+: /, "", name); sub(/ $/, "", name)
      if ($0 ~ /\*\*\*/) failed[name]++; else if ($0 ~ / Passed /) passed[name] = 1
    }
    END { for (n in failed) if (n in passed) printf "  %s: %s (failed %d time%s before passing)\n", suite, n, failed[n], (failed[n] > 1 ? "s" : "") }
  ' "$out" >> "$RETRIED_LOG"
  return "$rc"
}

# The codec hands FFmpeg's frames and packets to its hosts; a write into one that is already freed
# is made inside libavutil, which the sanitizers do not instrument, and goes unseen there. So the
# codec's programs and its hosts' also run in a plain build (the sanitizers replace malloc):
# - the codec's own test programs under Electric Fence: each block on pages of its own, a freed
#   block's pages never reused and made inaccessible, so such a write faults at once.
#   test_codec_fuzz is left out: its thousands of mutated pictures, packets and files exceed the
#   allocator's limit on mappings ("mprotect() failed");
# - the test programs of the codec's hosts (label codec_host: the player, the phone session, the
#   renderers, the stream session, the peer link), whose end-to-end cases need more blocks than
#   Electric Fence can map, under glibc's checking allocator (a damaged block or a double free
#   aborts) with every freed and new block filled with a pattern, so a use after free reads
#   garbage instead of the old value. On this glibc the check works only with its debugging
#   library preloaded.
run_guard_page_suite() {
  local dir=build/efence
  local programs=(test_video_decode test_video_encode test_audio_codec test_media_file test_codec_internal
                  test_out_param)
  cmake -S . -B "$dir" -G Ninja -DBUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${programs[@]}" codec_host_tests
  export TMPDIR="$PWD/$dir/tmp"
  rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
  local rc=0 p
  for p in "${programs[@]}"; do
    echo "== $p under Electric Fence =="
    EF_PROTECT_FREE=1 EF_ALIGNMENT=0 LD_PRELOAD=libefence.so.0 "$dir/bin/$p" --gtest_brief=1 || rc=1
  done
  echo "== the codec's hosts under glibc's checking allocator =="
  # That allocator keeps a lock of its own that fork does not reset: a child forked while another
  # thread allocates waits on it for ever. SDL's audio start forks one (the session bus's
  # autolaunch) when no bus address is given, so an address that refuses at once is.
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  LD_PRELOAD=libc_malloc_debug.so.0 GLIBC_TUNABLES=glibc.malloc.check=3 MALLOC_PERTURB_=165 \
    run_tests "$dir" codec_host || rc=1
  return "$rc"
}

# The cases that needed a retry, after everything else, whether the run passed or not.
export RETRIED_LOG="$PWD/build/retried-tests.txt"
mkdir -p build && : > "$RETRIED_LOG"
report_retries() {
  if [ -s "$RETRIED_LOG" ]; then
    echo
    echo "== Tests that failed and then passed on a retry (flaky: mend them) =="
    sort "$RETRIED_LOG"
  else
    echo
    echo "== No test needed a retry =="
  fi
  echo
  echo "== Disk taken by the build trees =="
  du -sh build/*/ 2>/dev/null || true
}
trap report_retries EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# Blocks that third-party libraries keep for the process (never our own code): one list for every
# test and every program a test starts.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run_suite build/asan "" -DENABLE_ASAN=ON -DENABLE_UBSAN=ON

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
# TSan of this compiler cannot map its shadow with the kernel's widest address-space
# randomisation; setarch -R turns randomisation off for the test processes only. The inner shell
# gets the functions it runs and this script's own options, so that a failed build or test there
# fails the run.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  setarch "$(uname -m)" -R bash -c "set -euo pipefail; $(declare -f run_suite run_tests); jobs=$jobs; run_suite build/tsan threads -DENABLE_TSAN=ON"
else
  run_suite build/tsan threads -DENABLE_TSAN=ON
fi

run_guard_page_suite
