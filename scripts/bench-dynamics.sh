#!/usr/bin/env bash
# Times the spectral cleaning and dynamics stages (cleanSpectrum, compress,
# limitPeaks) beside FFmpeg's afftdn,acompressor,alimiter on the same
# 4-minute stereo 44.1 kHz WAV, alternating the two several times in one run,
# prints both medians and their ratio, and measures the peak memory of the
# command line mastering that track.
#
# usage: scripts/bench-dynamics.sh [ROUNDS]     (default 5; BUILD=build/linux)
set -euo pipefail

cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${BUILD:-build/linux}
bench="$build/kavrimot_bench_dynamics"
cli="$build/kavrimot-master"
for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "bench-dynamics: $tool is needed" >&2; exit 2; }
done
[[ -x "$bench" && -x "$cli" ]] || { echo "bench-dynamics: build $build first (cmake --preset linux)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kavrimot-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Music-like material: two swelling tone pairs, a warbling high partial and
# a hiss floor, different in each channel.
frames=$((240 * 44100))
channels=2
ffmpeg -hide_banner -loglevel error -y -f lavfi -i \
  "aevalsrc='0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.5*t))+0.1*sin(2*PI*3520*t+sin(2*PI*5*t))+0.02*(random(0)-0.5)|0.3*sin(2*PI*330*t)*(0.6+0.4*sin(2*PI*0.3*t))+0.1*sin(2*PI*2640*t)+0.02*(random(1)-0.5)':s=44100:d=240" \
  -c:a pcm_s16le "$work/track.wav"

now() { date +%s%N; }
ours=()
theirs=()
for ((r = 1; r <= rounds; r++)); do
  ms=$(KAVRIMOT_BENCH_WAV="$work/track.wav" "$bench" --benchmark_filter='^BM_threeStages' \
         --benchmark_format=csv 2> /dev/null | awk -F, '/BM_threeStages/ { print $3 }')
  ours+=("$ms")
  start=$(now)
  ffmpeg -hide_banner -loglevel error -y -i "$work/track.wav" -af afftdn,acompressor,alimiter -f null -
  theirs+=("$(( ($(now) - start) / 1000000 ))")
  echo "round $r: kavrimot stages ${ms%.*} ms, ffmpeg ${theirs[-1]} ms"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
echo "median: kavrimot stages $m_ours ms, ffmpeg afftdn,acompressor,alimiter $m_theirs ms"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "ratio: %.3f (target at most 0.5)\n", a / b }'

# Peak memory of the whole command line on the same track.
cp "$work/track.wav" "$work/memory.wav"
/usr/bin/time -v "$cli" --quiet "$work/memory.wav" > /dev/null 2> "$work/time.txt"
peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
limit_kb=$(( (4 * frames * channels * 4 + 30 * 1024 * 1024) / 1024 ))
echo "command line: wall $wall, peak memory $((peak_kb / 1024)) MB (limit $((limit_kb / 1024)) MB: 4 x the channel set as float32 + 30 MB)"
(( peak_kb <= limit_kb )) || { echo "bench-dynamics: memory over the limit" >&2; exit 1; }
