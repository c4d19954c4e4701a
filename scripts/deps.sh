#!/usr/bin/env bash
# The packages this project needs, in one place, and their installation.
#   scripts/deps.sh native   what the Linux build and its command line need
#   scripts/deps.sh fuzz     the native build with clang and libFuzzer
#   scripts/deps.sh all      everything: Linux, Windows cross build, Wine, test tools, fuzzing
# Installs what is missing when run as root; otherwise prints the one
# apt-get line to run and fails.
set -euo pipefail

native=(cmake ninja-build g++ pkg-config googletest libgtest-dev libbenchmark-dev
        libavformat-dev libavcodec-dev libswresample-dev libavutil-dev nlohmann-json3-dev
        libebur128-dev python3-mpmath)
windows=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix mingw-w64-tools wine64 wine xvfb xauth
         gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav)
tools=(lame ffmpeg xdotool imagemagick time bc python3 openssl osslsigncode exfat-fuse exfatprogs)
fuzz=(clang-16 libclang-rt-16-dev)

case "${1:-all}" in
  native) wanted=("${native[@]}") ;;
  fuzz) wanted=("${native[@]}" "${fuzz[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}" "${tools[@]}" "${fuzz[@]}") ;;
  *) echo "usage: scripts/deps.sh [native|fuzz|all]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another installation running at the same time (a second checkout's test
# run) holds the package manager's lock: wait for it rather than fail.
lock=(-o DPkg::Lock::Timeout=600)
apt-get "${lock[@]}" update -qq
apt-get "${lock[@]}" install -y -qq "${missing[@]}" >/dev/null
