#!/usr/bin/env bash
# Runs every benchmark program one at a time and prints one Markdown table of their figures:
# figure, target, measured, and the machine's 1-minute load average before and after the program.
#
#   scripts/bench.sh               configure and build build/release (Release, benchmarks on), then run
#   scripts/bench.sh <build-dir>   run the benchmarks of that build folder (built beforehand)
#
# The table of the figures that have a target goes to standard output, progress to standard error;
# the table of every figure (those without a target too) is written to <build-dir>/bench-logs/figures.md
# and each program's whole output is kept beside it. A program that fails makes its rows read "failed" and the
# script's status nonzero; the others still run. BENCH_ONLY="bench_ui bench_codec" runs only those.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  build=$(cd "$1" 2>/dev/null && pwd) || { echo "no build folder: $1" >&2; exit 2; }
else
  build=$root/build/release
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null || exit 2
  nice -n 10 cmake --build "$build" -j 3 >&2 || { echo "the build failed" >&2; exit 2; }
fi
bin=$build/bin

# Scratch files, settings folders and logs of the programs stay inside the build folder.
logs=$build/bench-logs
scratch=$build/bench-tmp
rm -rf "$logs" "$scratch"
mkdir -p "$logs" "$scratch"
export TMPDIR=$scratch HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
  XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Each program starts its own Xvfb where it needs a display; none uses the caller's.
unset DISPLAY WAYLAND_DISPLAY
# Plain console reports (no colour codes around the figure lines).
export TERM=dumb

# Every program in bench/ that this build made, in name order.
programs=()
for src in "$root"/bench/bench_*.cpp; do
  name=$(basename "$src" .cpp)
  if [ -n "${BENCH_ONLY:-}" ] && ! [[ " $BENCH_ONLY " == *" $name "* ]]; then continue; fi
  if [ -x "$bin/$name" ]; then
    programs+=("$name")
  else
    echo "$name: not built in $build (its libraries are off in this build)" >&2
  fi
done

# Arguments of the programs whose long form would not fit the run (see bench/README.md).
args_for() {
  case $1 in
    *) echo "" ;;
  esac
}

load1() { cut -d' ' -f1 /proc/loadavg; }

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then commit="$commit+changes"; fi
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
cores=$(nproc)
rows=()
status=0
started=$(date +%s)
for p in "${programs[@]}"; do
  before=$(load1)
  t0=$(date +%s)
  echo "$(date +%H:%M:%S) $p (load $before)" >&2
  # shellcheck disable=SC2046
  (cd "$scratch" && timeout -k 10 1200 "$bin/$p" $(args_for "$p")) >"$logs/$p.log" 2>&1
  rc=$?
  after=$(load1)
  echo "$(date +%H:%M:%S) $p done in $(($(date +%s) - t0)) s, status $rc" >&2
  found=0
  while IFS= read -r line; do
    found=1
    rest=${line#FIGURE }
    name=${rest%% | *}
    rest=${rest#* | }
    target=${rest%% | *}
    measured=${rest#* | }
    if [ $rc -ne 0 ] || [ "$measured" = "failed" ] || [ "$measured" = "missing" ]; then
      measured="failed"
      status=1
    fi
    rows+=("| $p: $name | $target | $measured | $before | $after |")
  done < <(grep -a 'FIGURE ' "$logs/$p.log" | sed 's/^.*FIGURE /FIGURE /')
  if [ $rc -ne 0 ] || [ $found -eq 0 ]; then
    status=1
    rows+=("| $p | - | failed (status $rc, see bench-logs/$p.log) | $before | $after |")
  fi
done

heading="Commit $commit; $cores cores, $cpu; $(date -u '+%Y-%m-%d %H:%M UTC'); $(( ($(date +%s) - started) / 60 )) min"
table() {
  echo "$heading"
  echo
  echo "| figure | target | measured | load before | load after |"
  echo "|---|---|---|---|---|"
  for r in "${rows[@]}"; do
    # Only the figures with a target (and the failures), unless every figure is asked for.
    if [ "$1" = all ] || [[ "$r" != *" | - | "*" | "*" | "*" |" ]] || [[ "$r" == *"| failed"* ]]; then echo "$r"; fi
  done
}
table all > "$logs/figures.md"
table targets
echo
echo "Every figure, those without a target too: $logs/figures.md"
exit $status
