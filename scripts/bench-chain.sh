#!/usr/bin/env bash
# Times the whole command line against FFmpeg's nearest chain, in one run.
#
# Makes its own signals (16-bit stereo 44.1 kHz): four minutes of music-like
# material, the same with a box-shaped click every 0.1 s on average (1–20
# samples, level 0.1–0.4), and ten minutes clean and with a 64-sample noise
# burst every 34 ms. Then, ROUNDS times (default 5), one after another in
# each round so that the machine's load falls on all of them alike:
#   ours     build/linux/kavrimot-master --quiet FILE
#   ffmpeg   ffmpeg -i FILE -af adeclick,afftdn,acompressor,alimiter OUT.wav
#   each on all cores and under `taskset` on two cores, for both tracks;
#   the Windows command line under Wine and the Linux one, on all cores and
#   on one core;
#   the ten-minute pair on all cores and on two (HARSH=0 leaves them out).
# Prints each median (wall time), the ratios, and the peak memory of one
# Linux run against 4 × the float32 channel set + 30 MB.
# Usage: scripts/bench-chain.sh [ROUNDS]
#   (LINUX=dir and WINDOWS=dir for other builds; no Windows build: no Wine rows)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
linux=${LINUX:-$here/build/linux}
windows=${WINDOWS:-$here/build/windows}
rounds=${1:-5}
harsh=${HARSH:-1}

build() {
  local out
  if ! out=$(cmake --build "$@" 2>&1); then
    echo "$out" >&2
    exit 1
  fi
}
build "$linux" --target kavrimot-master kavrimot-stages
wine=0
if [ -f "$windows/build.ninja" ]; then
  build "$windows" --target kavrimot-master
  wine=1
fi

work=$(mktemp -d)
export WINEPREFIX=${WINEPREFIX:-$windows/wineprefix} WINEDEBUG=-all
cleanup() {
  if [ "$wine" = 1 ]; then "$here/scripts/wine-server.sh" stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

two=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | head -1 | cut -d- -f1)
twoCores="$two,$((two + 1))"
oneCore="$two"

"$linux/kavrimot-stages" --make music 240 "$work/music.wav"
"$linux/kavrimot-stages" --make crackly 240 "$work/crackly.wav"
if [ "$harsh" = 1 ]; then
  "$linux/kavrimot-stages" --make music 600 "$work/clean10.wav"
  "$linux/kavrimot-stages" --make harsh 600 "$work/harsh10.wav"
fi
if [ "$wine" = 1 ]; then
  # One Wine server with the prefix's services for all the runs, as the
  # tests have: without it each run would start a server of its own and pay
  # for Wine's start-up (about 0.3 s here), which is not the program's time.
  "$here/scripts/wine-server.sh" start
fi

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time NAME COMMAND...: appends the wall time of COMMAND to $work/NAME.
timed() {
  local name=$1
  shift
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  echo "$end - $start" | bc -l >>"$work/$name.times"
}

ours() { "$linux/kavrimot-master" --quiet "$1" && rm -f "${1%.wav} @kavrimot mastering.wav"; }
oursWine() {
  "$here/scripts/wine-run.sh" "$windows/kavrimot-master.exe" --quiet "$1" && rm -f "${1%.wav} @kavrimot mastering.wav"
}
theirs() {
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$1" -af adeclick,afftdn,acompressor,alimiter -f wav "$work/ffmpeg.wav"
}

for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for track in music crackly; do
    f=$work/$track.wav
    timed "ours-$track-all" ours "$f"
    timed "ffmpeg-$track-all" theirs "$f"
    timed "ours-$track-two" taskset -c "$twoCores" "$linux/kavrimot-master" --quiet "$f"
    rm -f "${f%.wav} @kavrimot mastering.wav"
    timed "ffmpeg-$track-two" taskset -c "$twoCores" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$f" \
      -af adeclick,afftdn,acompressor,alimiter -f wav "$work/ffmpeg.wav"
  done
  f=$work/music.wav
  timed linux-one taskset -c "$oneCore" "$linux/kavrimot-master" --quiet "$f"
  rm -f "${f%.wav} @kavrimot mastering.wav"
  if [ "$wine" = 1 ]; then
    timed wine-all oursWine "$f"
    timed wine-one taskset -c "$oneCore" "$here/scripts/wine-run.sh" "$windows/kavrimot-master.exe" --quiet "$f"
    rm -f "${f%.wav} @kavrimot mastering.wav"
  fi
  if [ "$harsh" = 1 ]; then
    for track in clean10 harsh10; do
      f=$work/$track.wav
      timed "$track-all" ours "$f"
      timed "$track-two" taskset -c "$twoCores" "$linux/kavrimot-master" --quiet "$f"
      rm -f "${f%.wav} @kavrimot mastering.wav"
    done
  fi
done

m() { median <"$work/$1.times"; }
ratio() { echo "$(m "$1") / $(m "$2")" | bc -l; }
row() { printf '%-44s %s  median %7.3f s\n' "$1" "$(xargs printf '%.2f ' <"$work/$2.times")" "$(m "$2")"; }

echo
echo "rounds: $rounds (alternating), machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
echo "tracks: 240 s stereo 44.1 kHz 16-bit, music-like and crackly; two cores: taskset -c $twoCores"
for track in music crackly; do
  row "ours, $track, all cores" "ours-$track-all"
  row "ffmpeg chain, $track, all cores" "ffmpeg-$track-all"
  row "ours, $track, two cores" "ours-$track-two"
  row "ffmpeg chain, $track, two cores" "ffmpeg-$track-two"
done
row "ours (Linux), music, one core" linux-one
if [ "$wine" = 1 ]; then
  row "ours (Windows under Wine), music, all cores" wine-all
  row "ours (Windows under Wine), music, one core" wine-one
fi
if [ "$harsh" = 1 ]; then
  row "ours, 600 s clean, all cores" clean10-all
  row "ours, 600 s noise bursts, all cores" harsh10-all
  row "ours, 600 s clean, two cores" clean10-two
  row "ours, 600 s noise bursts, two cores" harsh10-two
fi
echo
for track in music crackly; do
  printf 'ours / ffmpeg, %-8s all cores %.3f (target <= 0.15), two cores %.3f (target <= 0.25)\n' "$track" \
    "$(ratio "ours-$track-all" "ffmpeg-$track-all")" "$(ratio "ours-$track-two" "ffmpeg-$track-two")"
done
printf 'Linux, 240 s music, one core: %.3f s, for a 219 s track %.3f s (target <= 2.5)\n' "$(m linux-one)" \
  "$(echo "$(m linux-one) * 219 / 240" | bc -l)"
if [ "$wine" = 1 ]; then
  printf 'Wine / Linux: all cores %.3f (target <= 1.3), one core %.3f (target <= 1.2)\n' \
    "$(ratio wine-all ours-music-all)" "$(ratio wine-one linux-one)"
fi
if [ "$harsh" = 1 ]; then
  printf 'noise bursts / clean, 600 s: all cores %.3f (target <= 3), two cores %.3f\n' \
    "$(ratio harsh10-all clean10-all)" "$(ratio harsh10-two clean10-two)"
fi

# Peak memory of one run against 4 × the float32 channel set + 30 MB.
f=$work/music.wav
peak=$(/usr/bin/time -f %M "$linux/kavrimot-master" --quiet "$f" 2>&1 >/dev/null | tail -1)
rm -f "${f%.wav} @kavrimot mastering.wav"
samples=$(((($(stat -c %s "$f") - 44) / 2)))
limit=$((4 * samples * 4 / 1024 + 30 * 1024))
printf 'peak memory, 240 s music: %d KB (limit 4 x %d float32 samples + 30 MB = %d KB)\n' "$peak" "$samples" "$limit"
