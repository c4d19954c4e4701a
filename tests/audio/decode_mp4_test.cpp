// The silent frame put in front of a one-packet ALAC track: the file stays
// one that decoders read, and the track's own samples come out unchanged
// behind exactly one frame of silence.
#include "audio/decode_mp4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "audio/decode.h"
#include "audio/errors.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

TEST(PadSinglePacket, TheTrackFollowsOneFrameOfSilence) {
  test::tempDir dir;
  struct source {
    const char* name;
    size_t channels;
    uint64_t frames;  // at the source's rate
    int rate;
  };
  for (const source s : {source{"one-packet.m4a", 2, 2205, 44100}, source{"one-packet-24.m4a", 1, 1440, 48000}}) {
    SCOPED_TRACE(s.name);
    std::vector<uint8_t> bytes = test::readBytes(test::decodeFixture(s.name));
    decoding::paddedTrack padded;
    ASSERT_TRUE(decoding::padSinglePacket(bytes, padded));
    EXPECT_EQ(padded.head, 4096u);
    EXPECT_EQ(padded.frames, s.frames);
    test::writeBytes(dir.file(std::string("padded-") + s.name), bytes);

    wavData original, decoded;
    ASSERT_FALSE(decodeAudio(test::decodeFixture(s.name), original));
    const error e = decodeAudio(dir.file(std::string("padded-") + s.name), decoded);
    ASSERT_FALSE(e) << e.text();
    ASSERT_EQ(decoded.channels.size(), s.channels);
    if (s.rate != 44100) continue;  // the conversion smears the edge; the 44.1 kHz case compares exactly
    ASSERT_EQ(decoded.channels[0].size(), padded.head + padded.frames);
    for (size_t c = 0; c < s.channels; ++c) {
      const std::vector<float>& x = decoded.channels[c];
      EXPECT_TRUE(std::all_of(x.begin(), x.begin() + 4096, [](float v) { return v == 0; }));
      EXPECT_TRUE(std::equal(x.begin() + 4096, x.end(), original.channels[c].begin(), original.channels[c].end()));
    }
  }
}

TEST(PadSinglePacket, OtherFilesAreLeftAlone) {
  // Two packets, AAC, MP3: untouched.
  for (const char* name : {"alac-96000-stereo.m4a", "stereo.m4a", "mono.mp3", "tone-1000.m4a"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = test::readBytes(test::decodeFixture(name));
    std::vector<uint8_t> copy = bytes;
    decoding::paddedTrack padded;
    EXPECT_FALSE(decoding::padSinglePacket(copy, padded));
    EXPECT_EQ(copy, bytes);
  }
}

}  // namespace
}  // namespace kavrimot
