// The whole chain through the command line: every master ends with its
// highest sample at −1 dBFS (float exactly, 16-bit within the dither), silence
// stays silent and mono stays mono.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

#include "audio/wav.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

// A couple of seconds that every stage has work on: hiss, swelling tones
// with rests between them, and a click.
std::vector<float> track(size_t frames, int channels, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> hiss(-0.003, 0.003);
  std::vector<float> interleaved(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100;
    const double phrase = std::fmod(t, 0.6);
    const double swell = phrase < 0.4 ? std::sin(std::numbers::pi * phrase / 0.4) : 0.0;
    for (int c = 0; c < channels; ++c)
      interleaved[i * channels + c] =
          static_cast<float>(0.5 * swell * std::sin(2 * std::numbers::pi * (220.0 + 110 * c) * t) + hiss(random));
  }
  interleaved[(frames / 2) * channels] = 0.95f;
  return interleaved;
}

struct master {
  int exitStatus = -1;
  wavData wav;
};

master masterOf(const test::tempDir& dir, const std::vector<uint8_t>& source) {
  const std::string path = dir.file("take.wav");
  test::writeBytes(path, source);
  master m;
  std::string out;
  m.exitStatus = test::runProgram(KAVRIMOT_CLI, {"--quiet", path}, out);
  const std::vector<uint8_t> bytes = test::readBytes(dir.file("take @kavrimot mastering.wav"));
  EXPECT_FALSE(readWAV(bytes.data(), bytes.size(), m.wav)) << out;
  return m;
}

TEST(chainEndToEnd, floatMastersPeakAtMinusOneDBFS) {
  for (int channels : {1, 2}) {
    test::tempDir dir;
    const master m = masterOf(dir, test::floatWav(channels, 44100, track(88200, channels, 1)));
    ASSERT_EQ(m.exitStatus, 0);
    ASSERT_EQ(m.wav.channels.size(), static_cast<size_t>(channels));  // mono stays mono
    EXPECT_EQ(m.wav.channels[0].size(), 88200u);
    EXPECT_EQ(m.wav.format.format, 3);
    const float ceiling = static_cast<float>(std::pow(10.0, -0.05));
    EXPECT_NEAR(test::largest(m.wav.channels), ceiling, std::nextafter(ceiling, 1.0f) - ceiling);
  }
}

TEST(chainEndToEnd, sixteenBitMastersPeakAtTheCeilingWithinTheDither) {
  for (int channels : {1, 2}) {
    test::tempDir dir;
    std::vector<int32_t> pcm;
    for (float v : track(66150, channels, 2)) pcm.push_back(static_cast<int32_t>(std::lround(v * 32767)));
    const master m = masterOf(dir, test::pcmWav(channels, 48000, 16, pcm));
    ASSERT_EQ(m.exitStatus, 0);
    ASSERT_EQ(m.wav.channels.size(), static_cast<size_t>(channels));
    EXPECT_EQ(m.wav.format.bits, 16);
    EXPECT_EQ(m.wav.format.rate, 48000);
    // The ceiling is 29204.6 in 16-bit steps; triangular dither moves it by
    // less than one step either way.
    const long peak = std::lround(test::largest(m.wav.channels) * 32768.0);
    EXPECT_GE(peak, 29204);
    EXPECT_LE(peak, 29206);
  }
}

TEST(chainEndToEnd, silenceStaysSilent) {
  for (int channels : {1, 2}) {
    test::tempDir dir;
    const master m = masterOf(dir, test::pcmWav(channels, 44100, 16, std::vector<int32_t>(44100 * channels, 0)));
    ASSERT_EQ(m.exitStatus, 0);
    ASSERT_EQ(m.wav.channels.size(), static_cast<size_t>(channels));
    EXPECT_EQ(m.wav.channels[0].size(), 44100u);
    EXPECT_EQ(test::largest(m.wav.channels), 0.0f);
  }
}

}  // namespace
}  // namespace kavrimot
