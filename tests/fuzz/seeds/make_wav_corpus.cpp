// Writes the WAV fuzz target's seed corpus, small files made by the tests'
// own WAV generators: every accepted format, the extensible header, odd
// sizes with pad bytes, repeated and unknown chunks, and a few refusals.
//   make_wav_corpus FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "support/fixtures.h"

using namespace kavrimot::test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_wav_corpus FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const auto put = [&](const char* name, const std::vector<uint8_t>& bytes) {
    writeBytes(folder + "/" + name, bytes);
  };
  put("pcm16-stereo", pcmWav(2, 44100, 16, {0, 1, -1, 32767, -32768, 100}));
  put("pcm24-mono-odd", pcmWav(1, 8000, 24, {1, -8388608, 8388607}));
  put("pcm32-stereo", pcmWav(2, 192000, 32, {2147483647, -2147483647 - 1}));
  put("float-mono", floatWav(1, 48000, {0.0f, -0.0f, 1.5f, -31.9f}));

  std::vector<uint8_t> ext = fmtBody(0xFFFE, 2, 44100, 32);
  append16(ext, 22);
  append16(ext, 24);
  append32(ext, 3);
  append32(ext, 1);
  for (uint8_t b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) ext.push_back(b);
  put("extensible-pcm", riff({{"fmt ", ext}, {"data", std::vector<uint8_t>(16, 7)}}));

  put("odd-chunk-then-data", riff({{"fmt ", fmtBody(1, 1, 22050, 16)}, {"LIST", {1, 2, 3}}, {"data", {1, 0, 2, 0}}}));
  put("two-fmt-two-data", riff({{"fmt ", fmtBody(3, 1, 8000, 32)},
                                {"fmt ", fmtBody(1, 2, 8000, 16)},
                                {"data", {1, 0, 2, 0}},
                                {"data", {9, 9}}}));
  put("data-past-end", riff({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", {1, 0}, 100}}));
  put("three-channels", riff({{"fmt ", fmtBody(1, 3, 8000, 16)}, {"data", std::vector<uint8_t>(6)}}));
  put("misaligned", riff({{"fmt ", fmtBody(1, 2, 8000, 16, 3)}, {"data", std::vector<uint8_t>(6)}}));
  return 0;
}
