/*
 * Checks the chime's 44-byte WAV header field by field, then compares its 5402 samples with a tone
 * computed here in floating point. The size is asserted first because every later read indexes the
 * image without a bounds check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/chime.h"

namespace kavrimot {
namespace {

// The top byte is widened before its shift, since as an int a value of 128 or more would reach the
// sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
constexpr double pi = 3.14159265358979323846;
int16_t le16s(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

TEST(AppChime, ImageIsAMonoPcmWavOfTheTwoPartialTone) {
  const auto& image = chimeImage();
  ASSERT_EQ(image.size(), 10848u);
  EXPECT_EQ(&image, &chimeImage());  // built once
  const uint8_t* h = image.data();
  EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
  EXPECT_EQ(le32(h + 4), 36u + 10804u);
  EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(h[20] | h[21] << 8, 1);         // PCM
  EXPECT_EQ(h[22] | h[23] << 8, 1);         // mono
  EXPECT_EQ(le32(h + 24), 22050u);
  EXPECT_EQ(le32(h + 28), 44100u);          // byte rate
  EXPECT_EQ(h[32] | h[33] << 8, 2);         // block alignment
  EXPECT_EQ(h[34] | h[35] << 8, 16);
  EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
  EXPECT_EQ(le32(h + 40), 10804u);

  int peak = 0;
  for (int i = 0; i < 5402; ++i) {
    const double t = i / 22050.0;
    // A linear rise over 12 ms, complete from sample 265.
    const double attack = std::min(1.0, t / 0.012);
    const double decay = (1 - i / 5402.0) * (1 - i / 5402.0);
    const double tone = std::sin(2 * pi * 660 * t) + 0.45 * std::sin(2 * pi * 880 * t);
    const double expected = tone * attack * decay * 1850;
    const int got = le16s(h + 44 + 2 * i);
    // Truncation toward zero, within rounding of the independent formula.
    ASSERT_LE(std::abs(got - std::trunc(expected)), 1.0) << i;
    // Rounding to nearest fails here: 10.7 stored as 11 passes the check above but exceeds 10.7.
    ASSERT_LE(std::abs(got), std::abs(expected) + 1e-6) << i;
    peak = std::max(peak, std::abs(got));
  }
  EXPECT_EQ(le16s(h + 44), 0);
  EXPECT_GT(peak, 1500);
  // The two partials together cannot exceed 1.45 × 1850 = 2682.5.
  EXPECT_LT(peak, 2700);
}

}  // namespace
}  // namespace kavrimot
