#include "audio/decode_contract.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/errors.h"

namespace kavrimot::decoding {

error checkChannels(uint32_t native) {
  if (native == 0 || native > 2) return errChannels;
  return {};
}

error checkDelivered(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t native, uint32_t wantedRate) {
  if (rate != wantedRate || channels != native || bits != deliveredBits) return errDecode;
  return {};
}

void reserveFrames(channelSet& channels, uint64_t frames) {
  if (channels.empty()) return;
  const uint64_t most = audioSizeLimit / (sizeof(float) * channels.size());
  const uint64_t needed = std::min<uint64_t>(channels[0].size() + frames, most);
  if (channels[0].capacity() >= needed) return;
  const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(needed, 2 * channels[0].capacity()), most);
  for (auto& channel : channels) channel.reserve(static_cast<size_t>(grown));
}

error appendFrames(const void* data, size_t bytes, channelSet& channels) {
  const size_t count = channels.size();
  if (count == 0) return errDecode;
  const size_t frameBytes = sizeof(float) * count;
  if (bytes % frameBytes != 0) return errDecode;
  const size_t frames = bytes / frameBytes;

  // Counted in 64 bits: a 32-bit size_t must not wrap before the test.
  const uint64_t total = (static_cast<uint64_t>(channels[0].size()) + frames) * frameBytes;
  if (total > audioSizeLimit) return errSize;
  if (frames == 0) return {};
  if (data == nullptr) return errDecode;

  reserveFrames(channels, frames);

  // The platform's buffer need not be aligned for floats: copy each value out.
  const auto* base = static_cast<const unsigned char*>(data);
  for (size_t c = 0; c < count; ++c) {
    std::vector<float>& channel = channels[c];
    for (size_t f = 0; f < frames; ++f) {
      float x;
      std::memcpy(&x, base + (f * count + c) * sizeof(float), sizeof x);
      if (std::isnan(x) || std::fabs(x) > 32.0f) return errDecode;
      channel.push_back(x);
    }
  }
  return {};
}

error finishDecoding(channelSet& channels, wavData& out) {
  if (channels.empty() || channels[0].empty()) return errDecode;
  out.channels = std::move(channels);
  out.format = outputFormat{static_cast<int>(deliveredRate), 16, 1};
  return {};
}

}  // namespace kavrimot::decoding
