/*
 * Checks reading and writing of WAV files entirely in memory. The read tests assemble a file chunk
 * by chunk, hand its bytes to readWAV and compare the error, or the format and the samples per
 * channel, with values worked out by hand. The write tests collect the output of writeWAV in a
 * memoryWriter and look at header fields, block sizes and sample values. PCM output carries random
 * dither, so those tests check bounds and averages, while float output is compared exactly and
 * read back. The last test runs two 16-bit conversions on the same samples and the same dither.
 */
#include "audio/wav.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <string>
#include <unordered_set>

#include <cmath>
#include <cstring>

#include "audio/errors.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

using test::chunk;
using test::fmtBody;
using test::riff;

// Keeps the bytes in one run and the size of each accepted write beside them, so a test can check
// the content as well as how it was cut into writes.
class memoryWriter : public byteWriter {
 public:
  std::vector<uint8_t> bytes;
  std::vector<size_t> writes;
  size_t failAfter = SIZE_MAX;  // the write with this index fails
  error failure = error::kind("disk full");

  error write(const uint8_t* data, size_t size) override {
    // The index counts from 0 and a refused write is not recorded, so writes.size() stays at
    // failAfter and each later write fails too. With the default SIZE_MAX no write fails.
    if (writes.size() == failAfter) return failure;
    writes.push_back(size);
    bytes.insert(bytes.end(), data, data + size);
    return {};
  }
};

// Copies the four bytes rather than casting the pointer, since at need not be aligned. The value
// comes out in the host's byte order, which equals the file's on a little-endian machine. At least
// four bytes must follow at.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Appends the 24-byte extension to a plain format body: the size field, then 2 + 4 + 4 + 12 = 22
// bytes. extSize changes only the declared size, never the bytes that follow, so 21 gives a body
// that is complete but declares too little.
std::vector<uint8_t> extensibleFmt(int channels, int rate, int bits, int align, uint32_t code,
                                   bool goodTail = true, int extSize = 22) {
  std::vector<uint8_t> b = fmtBody(0xFFFE, channels, rate, bits, align);
  test::append16(b, static_cast<uint32_t>(extSize));
  test::append16(b, 24);  // valid bits (not used)
  test::append32(b, 3);   // channel mask (not used)
  test::append32(b, code);
  const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  b.insert(b.end(), tail, tail + 12);
  // Flips one bit in the very last byte, so a reader that compared only the code or the start of
  // the tail would still accept the file.
  if (!goodTail) b.back() ^= 1;
  return b;
}

TEST(WavReadTest, RejectsMalformedAndUnacceptedFiles) {
  const auto fmt16 = fmtBody(1, 2, 44100, 16);
  const std::vector<uint8_t> frames(16, 0);
  struct testCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const error* want;
  };
  std::vector<uint8_t> shortFile = riff({{"fmt ", fmt16}});
  std::vector<uint8_t> notRiff = riff({{"fmt ", fmt16}, {"data", frames}});
  notRiff[0] = 'X';
  std::vector<uint8_t> notWave = riff({{"fmt ", fmt16}, {"data", frames}});
  notWave[8] = 'X';
  // Files with several faults fix the order of the checks: a bad extensible tail wins over three
  // channels, and three channels win over a bad rate and depth. A third value in a chunk is the
  // size it declares instead of its real one, such as 17 over 16 bytes. 18 bytes of data in 4-byte
  // frames leave 2 over.
  const testCase cases[] = {
      {"fewer than 44 bytes", std::vector<uint8_t>(shortFile.begin(), shortFile.begin() + 40), &errWav},
      {"not RIFF", notRiff, &errWav},
      {"not WAVE", notWave, &errWav},
      {"no format chunk", riff({{"data", frames}, {"LIST", std::vector<uint8_t>(20)}}), &errWav},
      {"format chunk under 16 bytes", riff({{"fmt ", {1, 0, 2, 0, 0x44, 0xAC, 0, 0}}, {"data", frames}}), &errWav},
      {"no data chunk", riff({{"fmt ", fmt16}, {"LIST", std::vector<uint8_t>(20)}}), &errWav},
      {"first data chunk empty", riff({{"fmt ", fmt16}, {"data", {}}, {"data", frames}}), &errWav},
      {"data size runs past the end", riff({{"fmt ", fmt16}, {"data", frames, 17}}), &errWav},
      {"later chunk cut short", riff({{"fmt ", fmt16}, {"data", frames}, {"LIST", {1, 2, 3, 4}, 5}}), &errWav},
      {"three channels", riff({{"fmt ", fmtBody(1, 3, 44100, 16)}, {"data", std::vector<uint8_t>(12)}}),
       &errChannels},
      {"three channels, bad rate and depth", riff({{"fmt ", fmtBody(1, 3, 5, 8)}, {"data", std::vector<uint8_t>(12)}}),
       &errChannels},
      {"no channels", riff({{"fmt ", fmtBody(1, 0, 44100, 16, 2)}, {"data", frames}}), &errChannels},
      {"bad extensible tail with three channels",
       riff({{"fmt ", extensibleFmt(3, 44100, 16, 6, 1, false)}, {"data", std::vector<uint8_t>(12)}}), &errWav},
      {"extensible size too small", riff({{"fmt ", extensibleFmt(2, 44100, 16, 4, 1, true, 21)}, {"data", frames}}),
       &errWav},
      {"rate 7999", riff({{"fmt ", fmtBody(1, 2, 7999, 16)}, {"data", frames}}), &errWav},
      {"rate 192001", riff({{"fmt ", fmtBody(1, 2, 192001, 16)}, {"data", frames}}), &errWav},
      {"8-bit PCM", riff({{"fmt ", fmtBody(1, 2, 44100, 8)}, {"data", frames}}), &errWav},
      {"64-bit float", riff({{"fmt ", fmtBody(3, 1, 44100, 64)}, {"data", frames}}), &errWav},
      {"16-bit float", riff({{"fmt ", fmtBody(3, 1, 44100, 16)}, {"data", frames}}), &errWav},
      {"block alignment wrong", riff({{"fmt ", fmtBody(1, 2, 44100, 16, 2)}, {"data", frames}}), &errWav},
      {"data not whole frames", riff({{"fmt ", fmt16}, {"data", std::vector<uint8_t>(18)}}), &errWav},
      {"infinite float", test::floatWav(1, 44100, {0.5f, INFINITY}), &errWav},
      {"NaN float", test::floatWav(1, 44100, {NAN, 0.5f}), &errWav},
      {"float above 32", test::floatWav(1, 44100, {32.5f}), &errWav},
  };
  for (const auto& c : cases) {
    // A new wavData for each case, so channels left from an earlier one cannot blur the check that
    // a refused file yields none.
    wavData out;
    const error e = readWAV(c.bytes.data(), c.bytes.size(), out);
    EXPECT_TRUE(e.is(*c.want)) << c.name << ": got \"" << e.text() << "\"";
    EXPECT_TRUE(out.channels.empty()) << c.name;
  }
}

TEST(WavReadTest, AcceptsTheRangeEdgesAndConvertsSamples) {
  struct testCase {
    const char* name;
    std::vector<uint8_t> bytes;
    outputFormat want;
    std::vector<std::vector<float>> samples;
  };
  // The input is interleaved, the expected samples are grouped by channel: -32768, 32767, 16384,
  // -1 becomes -1 and 0.5 on the left, and the other two on the right. Integers are divided by
  // 2^(bits-1), so 1 << 30 in 32 bits is 0.5, and 32767 stays just below 1. The float -32 lies on
  // the limit that 32.5 exceeds in the test above.
  const testCase cases[] = {
      {"16-bit stereo at 8000 Hz", test::pcmWav(2, 8000, 16, {-32768, 32767, 16384, -1}),
       {8000, 16, 1},
       {{-1.0f, 0.5f}, {static_cast<float>(32767.0 / 32768), static_cast<float>(-1.0 / 32768)}}},
      {"24-bit mono at 192000 Hz", test::pcmWav(1, 192000, 24, {-8388608, 4194304, 1}),
       {192000, 24, 1},
       {{-1.0f, 0.5f, static_cast<float>(std::ldexp(1.0, -23))}}},
      {"32-bit mono", test::pcmWav(1, 44100, 32, {INT32_MIN, 1 << 30}), {44100, 32, 1}, {{-1.0f, 0.5f}}},
      {"float up to 32", test::floatWav(1, 48000, {1.5f, -32.0f}), {48000, 32, 3}, {{1.5f, -32.0f}}},
  };
  for (const auto& c : cases) {
    wavData out;
    const error e = readWAV(c.bytes.data(), c.bytes.size(), out);
    ASSERT_FALSE(e) << c.name << ": " << e.text();
    EXPECT_EQ(out.format.rate, c.want.rate) << c.name;
    EXPECT_EQ(out.format.bits, c.want.bits) << c.name;
    EXPECT_EQ(out.format.format, c.want.format) << c.name;
    EXPECT_EQ(out.channels, c.samples) << c.name;
  }
}

// Long tracks are converted in blocks side by side: every sample lands in its
// place across the blocks' edges, and a bad float in a late block still
// refuses the file.
TEST(WavReadTest, LongTracksConvertAlikeInEveryBlock) {
  const int frames = 3 * 65536 + 17;
  std::vector<int32_t> interleaved(2 * frames);
  for (int f = 0; f < frames; ++f) {
    // The left channel rises while the right one falls, so swapped channels or a slip of a few
    // frames show at once. The ramp starts again every 65536 frames: frame 65536 holds -32768 and
    // 32767 like frame 0.
    interleaved[2 * f] = f % 65536 - 32768;
    interleaved[2 * f + 1] = 32767 - f % 65536;
  }
  const auto bytes = test::pcmWav(2, 44100, 16, interleaved);
  wavData out;
  ASSERT_FALSE(readWAV(bytes.data(), bytes.size(), out));
  ASSERT_EQ(out.channels.size(), 2u);
  ASSERT_EQ(out.channels[0].size(), static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    // Exact comparison is possible because a 16-bit integer over 32768 fits a float without
    // rounding.
    ASSERT_EQ(out.channels[0][f], static_cast<float>((f % 65536 - 32768) / 32768.0)) << f;
    ASSERT_EQ(out.channels[1][f], static_cast<float>((32767 - f % 65536) / 32768.0)) << f;
  }

  std::vector<float> samples(frames, 0.25f);
  // Index 196620 lies past 3 * 65536 = 196608, within the last 17 frames.
  samples[frames - 5] = NAN;
  const auto bad = test::floatWav(1, 44100, samples);
  EXPECT_TRUE(readWAV(bad.data(), bad.size(), out) == errWav);
}

TEST(WavReadTest, WalksChunksAsWritten) {
  // The last format chunk decides; the first data chunk holds the audio; odd
  // chunks are padded; unknown chunks before and after are skipped.
  std::vector<uint8_t> monoData;
  // As signed 16-bit values over 32768 these are 0.5, -0.5 and 0.25.
  test::append16(monoData, 0x4000);
  test::append16(monoData, 0xC000);
  test::append16(monoData, 0x2000);  // 3 frames of mono = 6 bytes
  // Each wrong choice would show: under the first format chunk the 6 bytes are one and a half
  // stereo frames, and the second data chunk would add a fourth sample. The 3-byte and 1-byte
  // chunks need their pad bytes skipped for the next header to be found.
  const auto bytes = riff({{"fmt ", fmtBody(1, 2, 44100, 16)},
                           {"junk", {1, 2, 3}},
                           {"fmt ", fmtBody(1, 1, 22050, 16)},
                           {"data", monoData},
                           {"data", {9, 9}},
                           {"odd!", {7}},
                           {"LIST", {1, 2, 3, 4}}});
  wavData out;
  ASSERT_FALSE(readWAV(bytes.data(), bytes.size(), out));
  EXPECT_EQ(out.format.rate, 22050);
  EXPECT_EQ(out.channels, (channelSet{{0.5f, -0.5f, 0.25f}}));

  // An odd-sized data chunk (24-bit mono, one frame) followed by its pad byte.
  const auto odd = riff({{"fmt ", fmtBody(1, 1, 44100, 24)}, {"data", {0, 0, 0x40}}, {"LIST", {1, 2}}});
  // The low byte comes first, so the sample is 0x400000 = 4194304, and over 8388608 that is 0.5.
  ASSERT_FALSE(readWAV(odd.data(), odd.size(), out));
  EXPECT_EQ(out.channels, (channelSet{{0.5f}}));
}

TEST(WavReadTest, ExtensibleResolvesToItsSubFormat) {
  // 24-bit samples in 32-bit containers are read as 32-bit PCM.
  std::vector<uint8_t> data;
  test::append32(data, 0x40000000u);
  test::append32(data, 0xC0000000u);
  const auto pcm = riff({{"fmt ", extensibleFmt(2, 96000, 32, 8, 1)}, {"data", data}});
  wavData out;
  ASSERT_FALSE(readWAV(pcm.data(), pcm.size(), out));
  // The format reported is the code from the extension, not the 0xFFFE that marks the chunk as
  // extensible.
  EXPECT_EQ(out.format.format, 1);
  EXPECT_EQ(out.format.bits, 32);
  EXPECT_EQ(out.channels, (channelSet{{0.5f}, {-0.5f}}));

  const float half = 0.5f;
  std::vector<uint8_t> floatData(4);
  std::memcpy(floatData.data(), &half, 4);
  const auto ieee = riff({{"fmt ", extensibleFmt(1, 44100, 32, 4, 3)}, {"data", floatData}});
  ASSERT_FALSE(readWAV(ieee.data(), ieee.size(), out));
  EXPECT_EQ(out.format.format, 3);
}

TEST(WavWriteTest, HeaderAndLayout) {
  // 24-bit mono with an odd frame count: odd data size, a pad byte that the
  // RIFF size counts and the data size does not.
  memoryWriter w;
  ASSERT_FALSE(writeWAV(w, {{0.0f, 0.0f, -0.0f}}, 48000, 24, 1));
  ASSERT_EQ(w.bytes.size(), 44u + 9 + 1);
  EXPECT_EQ(std::string(w.bytes.begin(), w.bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 54 bytes in all give 46.
  EXPECT_EQ(le32(w.bytes, 4), 36u + 9 + 1);
  EXPECT_EQ(std::string(w.bytes.begin() + 8, w.bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(w.bytes, 16), 16u);
  EXPECT_EQ(le32(w.bytes, 24), 48000u);
  EXPECT_EQ(le32(w.bytes, 28), 48000u * 3);
  EXPECT_EQ(w.bytes[32], 3);
  EXPECT_EQ(w.bytes[34], 24);
  EXPECT_EQ(le32(w.bytes, 40), 9u);
  for (size_t i = 44; i < w.bytes.size(); ++i) EXPECT_EQ(w.bytes[i], 0) << "byte " << i;  // zeros are not dithered

  // The chime's header.
  const auto chime = wavHeader(10804, 1, 22050, 16, 1);
  // The data size passed in is even, so no pad byte is added to the RIFF size. Below, the byte
  // rate is 22050 frames of 2 bytes, 44100.
  EXPECT_EQ(le32(std::vector<uint8_t>(chime.begin(), chime.end()), 4), 36u + 10804);
  EXPECT_EQ(le32(std::vector<uint8_t>(chime.begin(), chime.end()), 28), 44100u);
  EXPECT_EQ(chime[32], 2);
}

TEST(WavWriteTest, WritesBlocksOf4096FramesAndStopsAtTheFirstError) {
  channelSet stereo(2, std::vector<float>(10000, 0.25f));
  memoryWriter w;
  ASSERT_FALSE(writeWAV(w, stereo, 44100, 16, 1));
  // The header is a write of its own. 10000 frames then split into 4096, 4096 and 1808, at 4 bytes
  // a stereo frame.
  EXPECT_EQ(w.writes, (std::vector<size_t>{44, 4096 * 4, 4096 * 4, (10000 - 8192) * 4}));

  memoryWriter failing;
  // Indexes 0 and 1, the header and the first block, go through; the second block meets the error.
  failing.failAfter = 2;
  const error e = writeWAV(failing, stereo, 44100, 16, 1);
  EXPECT_TRUE(e == failing.failure);
  EXPECT_EQ(failing.writes.size(), 2u);
}

TEST(WavWriteTest, FullScaleClampsAndDitherIsTriangular) {
  channelSet x(1, std::vector<float>());
  for (int i = 0; i < 4000; ++i) {
    x[0].push_back(1.0f);
    x[0].push_back(-1.0f);
    x[0].push_back(static_cast<float>(0.3 / 32768));
  }
  memoryWriter w;
  ASSERT_FALSE(writeWAV(w, x, 44100, 16, 1));
  double sum = 0;
  int sawMinus32767 = 0;
  for (int i = 0; i < 4000; ++i) {
    const auto at = [&](int k) {
      return static_cast<int16_t>(w.bytes[44 + 2 * k] | (w.bytes[45 + 2 * k] << 8));
    };
    // Full scale lies one step above the largest 16-bit value. Even the lowest dither, -1, only
    // brings 32768 down to 32767, and anything higher is clamped there.
    EXPECT_EQ(at(3 * i), 32767);
    const int16_t minus = at(3 * i + 1);
    EXPECT_TRUE(minus == -32768 || minus == -32767) << minus;
    sawMinus32767 += minus == -32767;
    const int16_t small = at(3 * i + 2);
    // 0.3 of a step plus a dither between -1 and 1 lies between -0.7 and 1.3, which rounds to -1,
    // 0 or 1. Without dither each of these samples would round to 0 and the mean below would be
    // lost.
    EXPECT_GE(small, -1);
    EXPECT_LE(small, 1);
    sum += small;
  }
  // -32767 needs a dither above +0.5: probability 1/8.
  EXPECT_GT(sawMinus32767, 250);
  EXPECT_LT(sawMinus32767, 750);
  // Dither keeps the mean of a sub-LSB level.
  EXPECT_NEAR(sum / 4000, 0.3, 0.05);
}

// Blocks are dithered side by side, each from a generator of its own: over a
// track of many groups of blocks every block keeps the sub-LSB level on
// average, and no block repeats another's dither.
TEST(WavWriteTest, EveryBlockHasADitherOfItsOwn) {
  const size_t frames = 70 * 4096;  // more than one group of blocks
  // With a constant input, only the dither can make one block differ from another.
  channelSet x(1, std::vector<float>(frames, static_cast<float>(0.3 / 32768)));
  memoryWriter w;
  ASSERT_FALSE(writeWAV(w, x, 44100, 16, 1));
  ASSERT_EQ(w.bytes.size(), 44 + 2 * frames);
  std::unordered_set<std::string> blocks;
  double worstMean = 0;
  for (size_t b = 0; b < frames / 4096; ++b) {
    const uint8_t* block = w.bytes.data() + 44 + 2 * 4096 * b;
    // The set keeps one copy of equal blocks, so its size reaches 70 only when no two blocks have
    // the same bytes.
    blocks.emplace(reinterpret_cast<const char*>(block), 2 * 4096);
    double sum = 0;
    for (size_t k = 0; k < 4096; ++k) sum += static_cast<int16_t>(block[2 * k] | (block[2 * k + 1] << 8));
    worstMean = std::max(worstMean, std::fabs(sum / 4096 - 0.3));
  }
  // The mean of 4096 dithered samples strays by about 0.008 of a step, so 0.05 leaves ample room
  // even for the worst of the 70 blocks.
  EXPECT_LT(worstMean, 0.05);
  EXPECT_EQ(blocks.size(), frames / 4096) << "two blocks share their dither";
}

TEST(WavWriteTest, PcmIsDitheredAnewEachRunFloatIsExact) {
  channelSet x(2, std::vector<float>(2000));
  for (size_t i = 0; i < 2000; ++i) {
    x[0][i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * 0.7);
    x[1][i] = -x[0][i] * 1.5f;  // float output keeps values beyond full scale
  }
  memoryWriter a, b, fa, fb;
  ASSERT_FALSE(writeWAV(a, x, 44100, 24, 1));
  ASSERT_FALSE(writeWAV(b, x, 44100, 24, 1));
  EXPECT_NE(a.bytes, b.bytes);
  ASSERT_FALSE(writeWAV(fa, x, 44100, 32, 3));
  ASSERT_FALSE(writeWAV(fb, x, 44100, 32, 3));
  EXPECT_EQ(fa.bytes, fb.bytes);

  wavData back;
  ASSERT_FALSE(readWAV(fa.bytes.data(), fa.bytes.size(), back));
  EXPECT_EQ(back.channels, x);
  ASSERT_FALSE(readWAV(a.bytes.data(), a.bytes.size(), back));
  // Up to one step of dither and half a step of rounding give 1.5 steps of 1/8388608. Only the
  // first channel is compared, because the second peaks at 1.05, which PCM cannot hold.
  for (size_t i = 0; i < 2000; ++i) EXPECT_NEAR(back.channels[0][i], x[0][i], 1.5 / 8388608) << i;
}

// The vectorised 16-bit conversion against the plain loop, byte for byte:
// silence (no dither), both zeros, values at and beyond full scale, halfway
// values, NaN and infinities, mono and stereo, and frame counts that leave a
// tail for the plain loop.
TEST(WavWriteTest, TheWide16BitConversionMatchesThePlainOne) {
  // An empty result means that the processor cannot run the wide version, so it has to be tested
  // before the call.
  const pcm16Conversion wide = widePCM16();
  if (!wide) GTEST_SKIP() << "no AVX on this processor";
  const float special[] = {0.0f,  -0.0f,  1.0f,         -1.0f,     1.5f, -3.0f, 0.5f / 32768, -0.5f / 32768,
                           1e-30f, 0.99999f, std::nanf(""), INFINITY, -INFINITY};
  // A fixed seed makes a failing run repeat with the same samples and dither.
  std::mt19937 random(9);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const size_t count : {1u, 2u}) {
    for (const size_t frames : {1u, 2u, 3u, 5u, 4099u}) {
      channelSet x(count, std::vector<float>(frames));
      // Each third frame takes a special value, shifted by one between channels so that both sides
      // of a stereo frame differ. The frames between are random. Only the 4099-frame runs are long
      // enough to go through all the special values.
      for (size_t c = 0; c < count; ++c)
        for (size_t f = 0; f < frames; ++f)
          x[c][f] = f % 3 == 0 ? special[(f / 3 + c) % std::size(special)] : static_cast<float>(unit(random));
      std::vector<double> dither(frames * count);
      for (double& d : dither) d = unit(random);
      // The distribution includes its lower end but hardly ever returns it, so that extreme is set
      // by hand.
      dither[0] = -1.0;
      std::vector<uint8_t> a(2 * frames * count), b(a.size());
      const uint8_t* endA = plainPCM16()(x, 0, frames, dither.data(), a.data());
      const uint8_t* endB = wide(x, 0, frames, dither.data(), b.data());
      // Each conversion returns the end of what it wrote. The buffers differ, so the lengths are
      // compared, not the pointers.
      EXPECT_EQ(endA - a.data(), endB - b.data());
      EXPECT_EQ(a, b) << count << " channels, " << frames << " frames";
    }
  }
}

}  // namespace
}  // namespace kavrimot
