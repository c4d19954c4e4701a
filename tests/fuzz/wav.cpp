// Fuzz target: the WAV reader on arbitrary bytes. What it accepts must hold
// the reader's promises, and must write back and read again to the same
// shape (float samples to the same bits).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/wav.h"

namespace {

struct memoryWriter : kavrimot::byteWriter {
  std::vector<uint8_t> bytes;
  kavrimot::error write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return {};
  }
};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrimot;
  wavData track;
  if (readWAV(data, size, track)) {
    check(track.channels.empty());
    return 0;
  }
  const outputFormat f = track.format;
  check(track.channels.size() == 1 || track.channels.size() == 2);
  check(track.channels[0].size() > 0);
  check(track.channels.back().size() == track.channels[0].size());
  check(f.rate >= 8000 && f.rate <= 192000);
  check((f.format == 1 && (f.bits == 16 || f.bits == 24 || f.bits == 32)) || (f.format == 3 && f.bits == 32));
  for (const auto& channel : track.channels)
    for (float x : channel) check(x == x && x <= 32.0f && x >= -32.0f);

  memoryWriter out;
  check(!writeWAV(out, track.channels, f.rate, f.bits, f.format));
  wavData again;
  check(!readWAV(out.bytes.data(), out.bytes.size(), again));
  check(again.channels.size() == track.channels.size());
  check(again.channels[0].size() == track.channels[0].size());
  check(again.format.rate == f.rate && again.format.bits == f.bits && again.format.format == f.format);
  if (f.format == 3)
    for (size_t c = 0; c < track.channels.size(); ++c)
      check(std::memcmp(again.channels[c].data(), track.channels[c].data(), track.channels[c].size() * 4) == 0);
  return 0;
}
