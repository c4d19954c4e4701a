// The rate converter: lengths, levels across the band, what it keeps out,
// and the same output whatever the pieces the input comes in.
#include "audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kavrimot::decoding {
namespace {

std::vector<float> convert(uint32_t inRate, const std::vector<float>& interleaved, uint32_t channels,
                           size_t piece = 1 << 30) {
  rateConverter c(inRate, 44100, channels);
  std::vector<float> out;
  const auto take = [&](const float* p, size_t frames) {
    out.insert(out.end(), p, p + frames * channels);
    return error();
  };
  const size_t frames = interleaved.size() / channels;
  for (size_t at = 0; at < frames; at += piece)
    EXPECT_FALSE(c.push(interleaved.data() + at * channels, std::min(piece, frames - at), take));
  EXPECT_FALSE(c.finish(take));
  return out;
}

std::vector<float> tone(uint32_t rate, double frequency, double seconds, double amplitude = 0.5) {
  std::vector<float> x(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  return x;
}

// The level in dB relative to 0.5 of the component at frequency, over the
// middle half second at 44100 Hz.
double levelAt(const std::vector<float>& y, double frequency) {
  const size_t begin = y.size() / 2 - 11025, n = 22050;
  double s = 0, c = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * std::numbers::pi * frequency * static_cast<double>(begin + i) / 44100;
    s += y[begin + i] * std::sin(w);
    c += y[begin + i] * std::cos(w);
  }
  return 20 * std::log10(std::max(2 * std::hypot(s, c) / n, 1e-12) / 0.5);
}

TEST(RateConverter, LengthsFollowTheRatio) {
  struct ratio {
    uint32_t rate;
    size_t frames;
  };
  for (const ratio r : {ratio{48000, 48000}, ratio{96000, 96001}, ratio{32000, 31999}, ratio{8000, 7},
                        ratio{22050, 1}, ratio{11111, 5000}}) {
    SCOPED_TRACE(r.rate);
    const std::vector<float> x(r.frames * 2, 0.25f);
    const std::vector<float> y = convert(r.rate, x, 2);
    const uint64_t expected = (r.frames * 44100ull + r.rate / 2) / r.rate;
    EXPECT_EQ(y.size(), expected * 2);
  }
}

TEST(RateConverter, PassesTheBandAndKeepsOutWhatWouldFoldBack) {
  struct probe {
    uint32_t rate;
    double frequency;
    double least, most;  // dB
  };
  const probe probes[] = {
      {48000, 1000, -0.01, 0.01},  {48000, 16000, -0.05, 0.05}, {48000, 20000, -0.1, 0.05},
      {48000, 21000, -1.0, 0.05},  {96000, 20000, -0.1, 0.05},  {96000, 21000, -1.0, 0.05},
      {32000, 15000, -0.1, 0.05},  {8000, 3000, -0.05, 0.05},   {22050, 10000, -0.05, 0.05},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(testing::Message() << p.rate << " Hz, " << p.frequency << " Hz");
    const std::vector<float> y = convert(p.rate, tone(p.rate, p.frequency, 1), 1);
    const double level = levelAt(y, p.frequency);
    EXPECT_GE(level, p.least);
    EXPECT_LE(level, p.most);
  }
  // Above the output's Nyquist frequency: a 30 kHz tone of a 96 kHz source
  // would fold back to 14.1 kHz, a 23.5 kHz one of a 48 kHz source to 20.6
  // kHz. An 8 kHz source's 3 kHz tone has an image at 5 kHz.
  EXPECT_LT(levelAt(convert(96000, tone(96000, 30000, 1), 1), 44100 - 30000.0), -90);
  EXPECT_LT(levelAt(convert(48000, tone(48000, 23500, 1), 1), 44100 - 23500.0), -60);
  EXPECT_LT(levelAt(convert(8000, tone(8000, 3000, 1), 1), 5000), -90);
}

TEST(RateConverter, PiecesOfAnySizeGiveTheSameOutput) {
  std::vector<float> stereo(2 * 30000);
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<float>(std::sin(0.37 * i) * (i % 2 ? 0.3 : -0.6));
  const std::vector<float> whole = convert(48000, stereo, 2);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) EXPECT_EQ(convert(48000, stereo, 2, piece), whole) << piece;
  // A constant stays that constant, channel by channel, away from the ends.
  std::vector<float> constant(2 * 20000);
  for (size_t i = 0; i < constant.size(); ++i) constant[i] = i % 2 ? -0.5f : 0.25f;
  const std::vector<float> y = convert(32000, constant, 2);
  for (size_t f = 1000; f < y.size() / 2 - 1000; ++f) {
    ASSERT_NEAR(y[2 * f], 0.25f, 1e-5f);
    ASSERT_NEAR(y[2 * f + 1], -0.5f, 1e-5f);
  }
}

}  // namespace
}  // namespace kavrimot::decoding
