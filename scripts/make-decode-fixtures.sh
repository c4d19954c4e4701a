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

# Two seconds of mono at 44100 Hz, encoded by lame.
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 1 -c:a pcm_s16le "$work/mono.wav"
lame --quiet -m m -b 64 "$work/mono.wav" "$work/mono.mp3"

# Two seconds of stereo AAC, a different tone on each side; once more at
# 48000 Hz, the usual rate of audio taken from video.
for rate in 44100 48000; do
  ff -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=2" \
     -f lavfi -i "sine=frequency=660:sample_rate=$rate:duration=2" \
     -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo" -c:a aac -b:a 96k "$work/stereo-$rate.m4a"
done
mv "$work/stereo-44100.m4a" "$work/stereo.m4a"

# Two seconds at every rate the decoders must bring to 44100 Hz: mono holds
# 440 Hz, stereo 440 Hz left and 660 Hz right. Named codec-rate-layout.
tones() {  # rate channels out.wav
  if [ "$2" = 1 ]; then
    ff -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=2" -c:a pcm_s16le "$3"
  else
    ff -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=2" \
       -f lavfi -i "sine=frequency=660:sample_rate=$1:duration=2" \
       -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo" -c:a pcm_s16le "$3"
  fi
}
rates=()
mp3() {  # rate(kHz as lame writes it) rate(Hz) channels lame-options...
  local khz=$1 hz=$2 ch=$3 layout=mono; shift 3
  [ "$ch" = 2 ] && layout=stereo
  tones "$hz" "$ch" "$work/mp3-$hz.wav"
  lame --quiet --resample "$khz" "$@" "$work/mp3-$hz.wav" "$work/mp3-$hz-$layout.mp3"
  rates+=("mp3-$hz-$layout.mp3")
}
mp3 8 8000 1 -m m -b 24
mp3 22.05 22050 2 -m j -V9  # what lame -V9 writes
mp3 32 32000 1 -m m -b 64
mp3 48 48000 2 -m s -b 128
m4a() {  # codec rate channels ffmpeg-options...
  local codec=$1 hz=$2 ch=$3 layout=mono; shift 3
  [ "$ch" = 2 ] && layout=stereo
  tones "$hz" "$ch" "$work/$codec-$hz.wav"
  ff -i "$work/$codec-$hz.wav" -c:a "$codec" "$@" "$work/$codec-$hz-$layout.m4a"
  rates+=("$codec-$hz-$layout.m4a")
}
m4a aac 22050 1 -b:a 48k
m4a aac 96000 1 -b:a 128k
m4a alac 96000 2 -sample_fmt s32p  # 24 bits

# A 1 kHz tone at half scale and 48000 Hz with nothing else in it: computed
# in floating point (the sine source would round it to 16 bits), stored as
# 24-bit ALAC, whose rounding lies some 140 dB below the tone.
ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:d=2" -c:a alac -sample_fmt s32p "$work/tone-1000.m4a"

# Stereo ALAC whose header claims 6 Hz: each of its three frames of 4096
# samples decodes to 30 million frames at 44100 Hz, about 240 MB of floats.
# Made at 8000 Hz without an edit list, then the three rate fields are
# rewritten: the sample entry's (16.16 fixed point), the decoder
# configuration's and the media header's time scale.
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1.5" -ac 2 -c:a alac -sample_fmt s16p \
   -use_editlist 0 "$work/six-hertz.m4a"
put32() {  # file offset value: a big-endian 32-bit field
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( ($3 >> 24) & 255 )) $(( ($3 >> 16) & 255 )) \
    $(( ($3 >> 8) & 255 )) $(( $3 & 255 )))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
alac=($(grep -obUa alac "$work/six-hertz.m4a" | cut -d: -f1))
mdhd=$(grep -obUa mdhd "$work/six-hertz.m4a" | cut -d: -f1)
[ ${#alac[@]} -eq 2 ] && [ -n "$mdhd" ] || { echo "six-hertz.m4a: unexpected layout" >&2; exit 1; }
put32 "$work/six-hertz.m4a" $(( alac[0] + 28 )) $(( 6 << 16 ))
put32 "$work/six-hertz.m4a" $(( alac[1] + 28 )) 6
put32 "$work/six-hertz.m4a" $(( mdhd + 16 )) 6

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

# A 1 kHz tone at 1.26 times full scale, as loud commercial masters decode,
# as MP3 and AAC written by FFmpeg; and two seconds of 8000 Hz mono from
# FFmpeg's libmp3lame, whose header declares the encoder's delay and padding.
ff -f lavfi -i "aevalsrc=1.26*sin(2*PI*1000*t):s=44100:d=2" -c:a pcm_f32le "$work/loud.wav"
ff -i "$work/loud.wav" -c:a libmp3lame -b:a 192k "$work/loud.mp3"
ff -i "$work/loud.wav" -c:a aac -b:a 192k "$work/loud.m4a"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=2" -c:a libmp3lame -b:a 32k "$work/lavc-8000.mp3"

# ALAC of a single packet: 50 ms of stereo.
ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=0.05" -ac 2 -c:a alac "$work/one-packet.m4a"
# And 24-bit mono at 48000 Hz.
ff -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=0.03" -c:a alac -sample_fmt s32p \
   "$work/one-packet-24.m4a"

# Damaged MP4 boxes of the stereo AAC file: a time-to-sample table whose
# first entry counts no samples, one whose first entry lasts no time, and a
# chunk offset far past the end of the file.
stts=$(grep -obUa stts "$work/stereo.m4a" | head -1 | cut -d: -f1)
stco=$(grep -obUa stco "$work/stereo.m4a" | head -1 | cut -d: -f1)
[ -n "$stts" ] && [ -n "$stco" ] || { echo "stereo.m4a: no stts or stco box" >&2; exit 1; }
cp "$work/stereo.m4a" "$work/zero-sample-count.m4a"
put32 "$work/zero-sample-count.m4a" $(( stts + 12 )) 0
cp "$work/stereo.m4a" "$work/zero-duration.m4a"
put32 "$work/zero-duration.m4a" $(( stts + 16 )) 0
cp "$work/stereo.m4a" "$work/offset-past-end.m4a"
put32 "$work/offset-past-end.m4a" $(( stco + 12 )) 2147483000

# The same tone as WAV, FLAC and Ogg Vorbis, each to be named .mp3 and .m4a
# by the tests: no decoder may take them.
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -c:a pcm_s16le "$work/tone.wav"
ff -i "$work/tone.wav" -c:a flac "$work/tone.flac"
ff -i "$work/tone.wav" -c:a libvorbis "$work/tone.ogg"

for f in loud.mp3 loud.m4a lavc-8000.mp3 one-packet.m4a one-packet-24.m4a zero-sample-count.m4a zero-duration.m4a offset-past-end.m4a tone.wav tone.flac tone.ogg \
         mono.mp3 stereo.m4a stereo-48000.m4a surround.m4a video-first.mp4 no-audio.mp4 long.mp3 \
         "${rates[@]}" tone-1000.m4a six-hertz.m4a; do
  mv "$work/$f" "$out/$f"
done
touch "$out/stamp"
