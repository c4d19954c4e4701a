// FLAC sources: decoded at their own rate, their masters at their own depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/decode.h"
#include "audio/decode_contract.h"
#include "audio/errors.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

// Media Foundation decodes FLAC from Windows 10 on; a platform whose reader
// has no FLAC source fails the track, and its tests have nothing to check.
bool platformLacksFlac(const error& e) {
#ifdef _WIN32
  return e.is(errDecode) || e.is(errMediaFoundation);
#else
  (void)e;
  return false;
#endif
}

TEST(FlacDecoding, KeepsTheSourcesRateAndDepth) {
  struct testCase {
    const char* name;
    int rate;
    int bits;
    size_t channels;
  };
  const testCase cases[] = {
      {"flac-96000-24-stereo.flac", 96000, 24, 2},
      {"flac-22050-16-mono.flac", 22050, 16, 1},
      {"tone.flac", 44100, 16, 1},
  };
  for (const auto& c : cases) {
    wavData out;
    const error e = decodeAudio(test::decodeFixture(c.name), out);
    if (platformLacksFlac(e)) GTEST_SKIP() << "this platform's Media Foundation decodes no FLAC: " << e.text();
    ASSERT_FALSE(e) << c.name << ": " << e.text();
    EXPECT_EQ(out.format.rate, c.rate) << c.name;
    EXPECT_EQ(out.format.bits, c.bits) << c.name;
    EXPECT_EQ(out.format.format, 1) << c.name;
    ASSERT_EQ(out.channels.size(), c.channels) << c.name;
    // Every frame, at the source's rate: the tone (FFmpeg's generator,
    // amplitude 1/8) to well within a part in a thousand.
    const double seconds = std::string(c.name) == "tone.flac" ? 1.0 : 2.0;
    EXPECT_EQ(out.channels[0].size(), static_cast<size_t>(seconds * c.rate)) << c.name;
    double worst = 0;
    for (size_t i = 0; i < out.channels[0].size(); i += 7) {
      const double expected = std::sin(2 * 3.141592653589793 * 440.0 * static_cast<double>(i) / c.rate) / 8;
      worst = std::max(worst, std::fabs(out.channels[0][i] - expected));
    }
    EXPECT_LT(worst, 1e-3) << c.name;
  }
}

TEST(FlacDecoding, StreamInfoGivesRateAndDepth) {
  // "fLaC", a STREAMINFO header, and its 34 bytes: 96000 Hz is 0x17700, two
  // channels (1), 24 bits (23).
  std::vector<uint8_t> head = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  std::vector<uint8_t> info(34, 0);
  info[10] = 0x17;
  info[11] = 0x70;
  info[12] = 0x03;  // rate's last 4 bits 0, channels − 1 = 1, the top bit of depth − 1
  info[13] = 0x70;  // depth − 1 = 23 = 1 0111
  head.insert(head.end(), info.begin(), info.end());
  uint32_t rate = 0, bits = 0;
  ASSERT_FALSE(decoding::flacStreamInfo(head.data(), head.size(), rate, bits));
  EXPECT_EQ(rate, 96000u);
  EXPECT_EQ(bits, 24u);
  // Behind an ID3v2 tag of 5 bytes.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5};
  tagged.insert(tagged.end(), head.begin(), head.end());
  ASSERT_FALSE(decoding::flacStreamInfo(tagged.data(), tagged.size(), rate, bits));
  EXPECT_EQ(rate, 96000u);
  head[4] = 0x81;  // a first block that is not STREAMINFO
  EXPECT_TRUE(decoding::flacStreamInfo(head.data(), head.size(), rate, bits).is(errDecode));
  EXPECT_TRUE(decoding::flacStreamInfo(head.data(), 20, rate, bits).is(errDecode));
}

TEST(FlacDecoding, ThreeChannelsAreRefused) {
  wavData out;
  const error e = decodeAudio(test::decodeFixture("flac-three.flac"), out);
  if (platformLacksFlac(e) && !e.is(errChannels)) GTEST_SKIP() << "no FLAC on this platform: " << e.text();
  EXPECT_TRUE(e.is(errChannels)) << e.text();
}

TEST(FlacDecoding, MasterDepthIsTheNearerOf16And24Bits) {
  const std::pair<uint32_t, int> depths[] = {{4, 16}, {8, 16}, {12, 16}, {16, 16}, {19, 16},
                                             {20, 24}, {24, 24}, {32, 24}};
  for (const auto& [source, master] : depths) EXPECT_EQ(decoding::masterBits(source), master) << source;
  EXPECT_TRUE(decoding::checkKeptFormat(7999, 16).is(errDecode));
  EXPECT_TRUE(decoding::checkKeptFormat(192001, 16).is(errDecode));
  EXPECT_FALSE(decoding::checkKeptFormat(8000, 16));
  EXPECT_FALSE(decoding::checkKeptFormat(192000, 24));
}

}  // namespace
}  // namespace kavrimot
