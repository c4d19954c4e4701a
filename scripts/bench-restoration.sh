#!/usr/bin/env bash
# Times the two restoration stages (declick on each channel, then burst
# repair) against FFmpeg's adeclick filter on the same file, in one run.
#
# Makes four minutes of music-like stereo at 44.1 kHz with clicks and bursts
# as a float WAV, then alternates RUNS runs of each (default 5):
#   ours:   kavrimot_bench_restoration --run-wav FILE  (whole process: read the WAV, both
#           stages; the stages' own time is printed as well)
#   ffmpeg: ffmpeg -i FILE -af adeclick -f null -
# and prints each median (wall time) and the ratio ours / ffmpeg.
# Usage: scripts/bench-restoration.sh [RUNS]   (BUILD=dir to use another build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$here/build/linux}
runs=${1:-5}

if [ ! -x "$build/kavrimot_bench_restoration" ]; then
  cmake --preset linux -B "$build" >/dev/null
fi
cmake --build "$build" --target kavrimot_bench_restoration -j8 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
signal=$work/signal.wav
"$build/kavrimot_bench_restoration" --make-wav "$signal"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/ours" >"$work/stages" >"$work/ffmpeg"
for i in $(seq "$runs"); do
  start=$(now)
  "$build/kavrimot_bench_restoration" --run-wav "$signal" >>"$work/stages"
  end=$(now)
  echo "$end - $start" | bc -l >>"$work/ours"
  start=$(now)
  ffmpeg -nostdin -hide_banner -loglevel error -i "$signal" -af adeclick -f null -
  end=$(now)
  echo "$end - $start" | bc -l >>"$work/ffmpeg"
done

ours=$(median <"$work/ours")
stages=$(median <"$work/stages")
ffmpeg=$(median <"$work/ffmpeg")
printf 'runs: %d, signal: 240 s stereo 44100 Hz float\n' "$runs"
printf 'ours (process, read + declick + repairBursts): %s  median %.3f s\n' "$(tr '\n' ' ' <"$work/ours" | xargs printf '%.3f ')" "$ours"
printf 'ours (stages only):                           %s  median %.3f s\n' "$(tr '\n' ' ' <"$work/stages" | xargs printf '%.3f ')" "$stages"
printf 'ffmpeg -af adeclick:                          %s  median %.3f s\n' "$(tr '\n' ' ' <"$work/ffmpeg" | xargs printf '%.3f ')" "$ffmpeg"
printf 'ratio ours / ffmpeg: %.3f (process), %.3f (stages only); target <= 0.2\n' \
  "$(echo "$ours / $ffmpeg" | bc -l)" "$(echo "$stages / $ffmpeg" | bc -l)"
