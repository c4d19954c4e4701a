// MP3 and M4A decoding, the same cases on every platform's back end. The
// sources are made at build time by scripts/make-decode-fixtures.sh.
#include "audio/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audio/decode_contract.h"
#include "audio/errors.h"
#include "audio/pipeline.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

std::string fixture(const std::string& name) {
  std::string path = std::string(KAVRIMOT_DECODE_FIXTURES) + "/" + name;
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

// The tone's frequency in Hz over the middle second at 44100 Hz, from its
// upward zero crossings.
double toneFrequency(const std::vector<float>& x) {
  if (x.size() < 44100) return 0;
  const size_t begin = x.size() / 2 - 22050, end = begin + 44100;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i)
    if (x[i - 1] < 0 && x[i] >= 0) ++crossings;
  return crossings;
}

// Decodes a fixture and checks it holds one tone per channel: two seconds at
// 44100 Hz, the master's format 16-bit integer PCM.
void expectTones(const std::string& name, const std::vector<double>& tones) {
  SCOPED_TRACE(name);
  wavData out;
  const error e = decodeAudio(fixture(name), out);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(out.format.rate, 44100);
  EXPECT_EQ(out.format.bits, 16);
  EXPECT_EQ(out.format.format, 1);
  ASSERT_EQ(out.channels.size(), tones.size());
  for (size_t ch = 0; ch < out.channels.size(); ++ch) {
    const auto& x = out.channels[ch];
    ASSERT_EQ(x.size(), out.channels[0].size());
    // Two seconds, give or take the codecs' priming and padding.
    EXPECT_NEAR(static_cast<double>(x.size()), 2 * 44100.0, 0.1 * 44100);
    EXPECT_NEAR(toneFrequency(x), tones[ch], tones[ch] * 0.01) << "channel " << ch;
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.08f) << "channel " << ch;  // the sources' tones peak at 1/8
    EXPECT_LT(peak, 0.2f) << "channel " << ch;
  }
}

TEST(DecodeAudio, DeliversTheFirstAudioStreamAt44100Hz) {
  // Mono, stereo with 440 Hz left and 660 Hz right, and a film whose audio
  // follows its video.
  expectTones("mono.mp3", {440});
  expectTones("stereo.m4a", {440, 660});
  expectTones("video-first.mp4", {440, 440});
#ifndef _WIN32
  // FFmpeg's decoders give the source's rate; converting it is this back
  // end's own work. (On Windows it is the platform's.)
  expectTones("stereo-48000.m4a", {440, 660});
#endif
}

TEST(DecodeAudio, DamagedFramesArePassedOver) {
  // 800 bytes of noise in the middle of the file: the decoders conceal or
  // skip what they cannot decode and the track is still mastered.
  test::tempDir dir;
  const std::pair<const char*, size_t> sources[] = {{"mono.mp3", 1}, {"stereo.m4a", 2}};
  for (const auto& [name, channels] : sources) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = test::readBytes(fixture(name));
    uint32_t noise = 12345;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 800; ++i) {
      noise = noise * 1664525u + 1013904223u;
      bytes[i] = static_cast<uint8_t>(noise >> 24);
    }
    const std::string path = dir.file(std::string("damaged-") + name);
    test::writeBytes(path, bytes);
    wavData out;
    const error e = decodeAudio(path, out);
    ASSERT_FALSE(e) << e.text();
    ASSERT_EQ(out.channels.size(), channels);
    EXPECT_NEAR(static_cast<double>(out.channels[0].size()), 2 * 44100.0, 0.2 * 44100);
  }
}

#ifndef _WIN32
TEST(DecodeAudio, RelativeNameIsAFileNotAURL) {
  // FFmpeg reads "name:rest" as a protocol and a resource; a file called so
  // in the current folder is still that file.
  test::tempDir dir;
  std::filesystem::copy_file(fixture("mono.mp3"), dir.path() / "http:tone.mp3");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  wavData out;
  const error e = decodeAudio("http:tone.mp3", out);
  std::filesystem::current_path(previous);
  EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(out.channels.size(), 1u);
}
#endif

TEST(DecodeAudio, FailuresGiveTheirKindAndMessage) {
  test::tempDir dir;
  // Less than one MP3 frame: the stream ends before it delivers anything.
  std::vector<uint8_t> mp3 = test::readBytes(fixture("mono.mp3"));
  mp3.resize(300);
  test::writeBytes(dir.file("truncated.mp3"), mp3);
  std::vector<uint8_t> garbage(20000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>((i * 7919u) >> 3);
  test::writeBytes(dir.file("garbage.mp3"), garbage);
  test::writeBytes(dir.file("empty.m4a"), {});

  const std::string decodeMessage = "Windows could not decode this audio.";
  struct failure {
    std::string path;
    const error& kind;
    std::string message;
  };
  const failure cases[] = {
      {fixture("surround.m4a"), errChannels, "Only mono and stereo audio are supported."},
      {fixture("no-audio.mp4"), errDecode, decodeMessage},
      {dir.file("truncated.mp3"), errDecode, decodeMessage},
      {dir.file("garbage.mp3"), errDecode, decodeMessage},
      {dir.file("empty.m4a"), errDecode, decodeMessage},
      {dir.file("missing.mp3"), errDecode, decodeMessage},
      {std::string("a\0b.mp3", 7), errDecode, decodeMessage},
      // Thirteen minutes of stereo: a small file, but more than 250 MB of floats.
      {fixture("long.mp3"), errSize, "The file or decoded audio exceeds 250 MB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    wavData out;
    const error e = decodeAudio(c.path, out);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.is(c.kind)) << e.text();
    EXPECT_EQ(explanation(e, false), c.message);
    EXPECT_TRUE(out.channels.empty());
  }
}

TEST(DecodeAudio, PipelineMastersMP3AndM4AInto16BitWAV) {
  test::tempDir dir;
  const std::pair<const char*, const char*> sources[] = {{"mono.mp3", "Song.MP3"}, {"stereo.m4a", "Album.M4a"}};
  for (const auto& [from, name] : sources) {
    SCOPED_TRACE(name);
    const std::string source = dir.file(name);
    std::filesystem::copy_file(test::fromUTF8(fixture(from)), test::fromUTF8(source));
    wavData decoded;
    ASSERT_FALSE(decodeAudio(source, decoded));

    std::vector<std::pair<int, stage>> reports;
    std::string output;
    const error e = processAudio(source, [&](int percent, stage s) { reports.emplace_back(percent, s); }, output);
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(output, dir.file(stemOf(name) + " @kavrimot mastering.wav"));

    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[0], std::make_pair(0, stageReading));
    EXPECT_EQ(reports[1], std::make_pair(2, stageDecoding));
    EXPECT_GE(reports[2].second, stageClicks);  // the chain's own reports follow at once
    EXPECT_EQ(reports.back(), std::make_pair(100, stageSaving));

    const std::vector<uint8_t> bytes = test::readBytes(output);
    wavData master;
    ASSERT_FALSE(readWAV(bytes.data(), bytes.size(), master));
    EXPECT_EQ(master.format.rate, 44100);
    EXPECT_EQ(master.format.bits, 16);
    EXPECT_EQ(master.format.format, 1);
    ASSERT_EQ(master.channels.size(), decoded.channels.size());
    EXPECT_EQ(master.channels[0].size(), decoded.channels[0].size());
  }
}

// The checks every back end applies to what its platform delivers.
TEST(DecodeContract, ChecksEveryDelivery) {
  EXPECT_TRUE(decoding::checkChannels(0).is(errChannels));
  EXPECT_FALSE(decoding::checkChannels(1));
  EXPECT_FALSE(decoding::checkChannels(2));
  EXPECT_TRUE(decoding::checkChannels(3).is(errChannels));
  EXPECT_FALSE(decoding::checkDelivered(44100, 2, 32, 2));
  EXPECT_TRUE(decoding::checkDelivered(48000, 2, 32, 2).is(errDecode));
  EXPECT_TRUE(decoding::checkDelivered(44100, 1, 32, 2).is(errDecode));
  EXPECT_TRUE(decoding::checkDelivered(44100, 2, 16, 2).is(errDecode));

  // Interleaved stereo: channel 0 first.
  channelSet set(2);
  const float frames[] = {0.5f, -0.5f, 1.0f, -1.0f, 31.0f, -32.0f};
  ASSERT_FALSE(decoding::appendFrames(frames, sizeof frames, set));
  EXPECT_EQ(set[0], (std::vector<float>{0.5f, 1.0f, 31.0f}));
  EXPECT_EQ(set[1], (std::vector<float>{-0.5f, -1.0f, -32.0f}));
  EXPECT_FALSE(decoding::appendFrames(nullptr, 0, set));  // an empty delivery is no fault

  struct bad {
    const char* what;
    std::vector<float> data;
    size_t bytes;
  };
  const bad faults[] = {
      {"half a frame", {0.1f, 0.2f}, 4},
      {"not whole floats", {0.1f, 0.2f}, 7},
      {"NaN", {0.1f, std::nanf("")}, 8},
      {"above 32", {32.5f, 0.0f}, 8},
      {"below -32", {0.0f, -33.0f}, 8},
      {"infinite", {0.0f, -INFINITY}, 8},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    channelSet s(2);
    EXPECT_TRUE(decoding::appendFrames(f.data.data(), f.bytes, s).is(errDecode));
  }
  channelSet s(2);
  EXPECT_TRUE(decoding::appendFrames(nullptr, 8, s).is(errDecode));

  wavData out;
  channelSet none(1);
  EXPECT_TRUE(decoding::finishDecoding(none, out).is(errDecode));
}

TEST(DecodeContract, SizeBoundComesBeforeAnyFrameIsStored) {
  // Mono: the limit is 65,536,000 frames. Filling up to it exactly is allowed;
  // one frame more is refused and nothing of that delivery is stored.
  channelSet set(1);
  set[0].resize(audioSizeLimit / 4 - 2);
  const float two[] = {0.25f, 0.25f};
  ASSERT_FALSE(decoding::appendFrames(two, sizeof two, set));
  EXPECT_EQ(set[0].size() * 4, audioSizeLimit);
  const float one[] = {0.5f};
  EXPECT_TRUE(decoding::appendFrames(one, sizeof one, set).is(errSize));
  EXPECT_EQ(set[0].size() * 4, audioSizeLimit);
  // An empty delivery at the limit adds nothing: it is allowed.
  EXPECT_FALSE(decoding::appendFrames(nullptr, 0, set));
}

#ifdef _WIN32
TEST(DecodeAudio, MissingMediaFoundationIsReported) {
  // A system without mfplat.dll, one whose mfplat.dll lacks MFStartup, and one
  // without mfreadwrite.dll.
  decoding::mediaFoundationNames noPlatform, noStartup, noReader;
  noPlatform.platform = L"kavrimot-no-mfplat.dll";
  noStartup.startup = "KavrimotNoMFStartup";
  noReader.reader = L"kavrimot-no-mfreadwrite.dll";
  for (const auto& names : {noPlatform, noStartup, noReader}) {
    wavData out;
    const error e = decoding::decodeWith(names, fixture("mono.mp3"), out);
    EXPECT_TRUE(e.is(errMediaFoundation)) << e.text();
    EXPECT_EQ(explanation(e, false), "Windows Media Foundation is required to decode MP3 or M4A.");
    EXPECT_TRUE(out.channels.empty());
  }
  // The real names find it.
  wavData out;
  EXPECT_FALSE(decoding::decodeWith({}, fixture("mono.mp3"), out));
}
#endif

}  // namespace
}  // namespace kavrimot
