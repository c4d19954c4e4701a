#!/usr/bin/env bash
# What decoding in a worker process costs, in one run.
#
# Makes four minutes of music-like stereo at 44.1 kHz as MP3 (lame, 192
# kbit/s) and M4A (FFmpeg's AAC, 192 kbit/s). Then, ROUNDS times (default 5),
# one after another in each round so that the machine's load falls on both
# alike, each track is mastered end to end (decoded, mastered, saved) by the
# test program of the build:
#   worker   decoded in a worker process, as the programs do
#   here     decoded in the same process, as before the worker existed
# natively and, when the Windows build is there, under Wine. Prints each
# median (wall time) and the worker's cost as the ratio of the medians.
# Usage: scripts/bench-decode.sh [ROUNDS]
#   (LINUX=dir and WINDOWS=dir for other builds; no Windows build: no Wine rows)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
linux=${LINUX:-$here/build/linux}
windows=${WINDOWS:-$here/build/windows}
rounds=${1:-5}

cmake --build "$linux" --target kavrimot_tests >/dev/null
wine=0
if [ -f "$windows/build.ninja" ]; then
  cmake --build "$windows" --target kavrimot_tests >/dev/null
  wine=1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# Pink noise under a chord that changes every two seconds.
ff -f lavfi -i "anoisesrc=color=pink:amplitude=0.05:sample_rate=44100:duration=240" \
   -f lavfi -i "aevalsrc='0.2*sin(2*PI*(220+55*floor(t/2))*t)+0.1*sin(2*PI*(330+40*floor(t/2))*t)':s=44100:d=240" \
   -filter_complex "[0:a][1:a]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo" -c:a pcm_s16le "$work/music.wav"
lame --quiet -b 192 "$work/music.wav" "$work/music.mp3"
ff -i "$work/music.wav" -c:a aac -b:a 192k "$work/music.m4a"

declare -A times
run() {  # key program file
  local t
  t=$("${@:2}" | tr -d '\r')
  times[$1]+="$t "
}
for ((r = 0; r < rounds; ++r)); do
  for kind in mp3 m4a; do
    run "linux worker $kind" "$linux/kavrimot_tests" --kavrimot-test-master "$work/music.$kind"
    run "linux here $kind" "$linux/kavrimot_tests" --kavrimot-test-master-here "$work/music.$kind"
    if [ $wine = 1 ]; then
      run "wine worker $kind" "$here/scripts/wine-run.sh" "$windows/kavrimot_tests.exe" --kavrimot-test-master "Z:$work/music.$kind"
      run "wine here $kind" "$here/scripts/wine-run.sh" "$windows/kavrimot_tests.exe" --kavrimot-test-master-here "Z:$work/music.$kind"
    fi
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
printf "%-8s %-4s %12s %12s %8s\n" build kind "worker (s)" "here (s)" ratio
for build in linux wine; do
  [ $build = wine ] && [ $wine = 0 ] && continue
  for kind in mp3 m4a; do
    w=$(echo "${times[$build worker $kind]}" | median)
    h=$(echo "${times[$build here $kind]}" | median)
    printf "%-8s %-4s %12.3f %12.3f %8.3f\n" $build $kind "$w" "$h" "$(echo "$w / $h" | bc -l)"
  done
done
