/*
 * Synthesises a short decaying tone sample by sample behind a WAV header, once, and hands the same
 * image to later callers.
 */
#include "app/chime.h"

#include <algorithm>
#include <cmath>

#include "audio/wav.h"

namespace kavrimot {

static std::vector<uint8_t> buildChime() {
  const auto header = wavHeader(chimeDataBytes, 1, 22050, 16, 1);
  std::vector<uint8_t> image(header.begin(), header.end());
  image.resize(header.size() + chimeDataBytes);
  for (int i = 0; i < chimeSamples; ++i) {
    const double t = i / 22050.0;
    const double attack = std::min(1.0, t / 0.012);  // a 12 ms linear rise
    // Runs from 1 down to 1/5402 at the last sample, so its square ends the tone near silence.
    const double fall = 1.0 - static_cast<double>(i) / chimeSamples;
    const double decay = fall * fall;
    // 660 Hz and 880 Hz as angular rates.
    const double tone = std::sin(4146.902302738527 * t) + 0.45 * std::sin(5529.203070318036 * t);
    // The two sines sum to at most 1.45, so the peak stays under 1.45 * 1850 = 2682.5, well inside
    // int16_t.
    const auto sample = static_cast<int16_t>(static_cast<int32_t>(tone * ((attack * decay) * 1850)));
    const auto bits = static_cast<uint16_t>(sample);
    image[44 + 2 * i] = static_cast<uint8_t>(bits & 0xFF);
    image[44 + 2 * i + 1] = static_cast<uint8_t>(bits >> 8);
  }
  return image;
}

const std::vector<uint8_t>& chimeImage() {
  static const std::vector<uint8_t> image = buildChime();
  return image;
}

}  // namespace kavrimot
