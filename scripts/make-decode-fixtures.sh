#!/usr/bin/env bash
# Makes the decoder tests' MP3, M4A and MP4 files in OUTDIR with lame and
# ffmpeg. It runs on the build host: the Windows tests run under Wine, where
# these tools cannot be started.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Sources at 44100 Hz: Media Foundation under Wine decodes MP3 and AAC only
# at their own rate.
# Two seconds of mono, encoded by lame.
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 1 -c:a pcm_s16le "$work/mono.wav"
lame --quiet -m m -b 64 "$work/mono.wav" "$work/mono.mp3"

# Two seconds of stereo AAC, a different tone on each side; once more at
# 48000 Hz for the decoders that resample on their own.
for rate in 44100 48000; do
  ff -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=2" \
     -f lavfi -i "sine=frequency=660:sample_rate=$rate:duration=2" \
     -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo" -c:a aac -b:a 96k "$work/stereo-$rate.m4a"
done
mv "$work/stereo-44100.m4a" "$work/stereo.m4a"

# One second of 5.1 surround.
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" \
   -filter_complex "[0:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a aac -b:a 128k "$work/surround.m4a"

# A film: its video stream comes first, its stereo audio second.
ff -f lavfi -i "testsrc=size=64x48:rate=10:duration=2" \
   -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
   -map 0:v -map 1:a -ac 2 -c:v mpeg4 -c:a aac -b:a 96k "$work/video-first.mp4"

# A film without sound.
ff -f lavfi -i "testsrc=size=64x48:rate=10:duration=2" -c:v mpeg4 "$work/no-audio.mp4"

# Thirteen minutes of quiet stereo at the lowest bitrate: a file of 3 MB whose
# decoded audio exceeds 250 MB as 32-bit floats.
ff -f lavfi -i "anoisesrc=color=pink:amplitude=0.01:sample_rate=44100:duration=780" -ac 2 \
   -c:a pcm_s16le "$work/long.wav"
lame --quiet -m s -b 32 --resample 44.1 "$work/long.wav" "$work/long.mp3"

for f in mono.mp3 stereo.m4a stereo-48000.m4a surround.m4a video-first.mp4 no-audio.mp4 long.mp3; do
  mv "$work/$f" "$out/$f"
done
touch "$out/stamp"
