// WAV: the reader of every WAV source and the writer of every master.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "dsp/types.h"

namespace kavrimot {

// Sample rate and sample format of a master, carried from reader to writer.
struct outputFormat {
  int rate = 0;
  int bits = 0;    // 16, 24 or 32
  int format = 0;  // 1 integer PCM, 3 IEEE float
};

struct wavData {
  channelSet channels;
  outputFormat format;
};

// Parses a whole WAV file held in memory. Errors: errWav, errChannels; on
// failure nothing else is returned.
error readWAV(const uint8_t* bytes, size_t size, wavData& out);

// The 44-byte header of a plain PCM or float WAV.
std::array<uint8_t, 44> wavHeader(uint32_t dataSize, int channels, int rate, int bits, int format);

// Where writeWAV puts its bytes; the first error ends the writing.
class byteWriter {
 public:
  virtual ~byteWriter() = default;
  virtual error write(const uint8_t* data, size_t size) = 0;
};

// Writes header and interleaved body (integer PCM with triangular dither,
// float as it is) and a pad byte when the data size is odd. Needs at least one
// channel, all of the same length. Returns the writer's first error unchanged.
// The body goes out in writes of 4096 frames; groups of such blocks are
// converted side by side, each block with dither generators of its own, and
// written while the next group is converted.
error writeWAV(byteWriter& out, const channelSet& channels, int rate, int bits, int format);

// The 16-bit conversion writeWAV uses, of frames [start, end) into p with the
// given dither (one value a sample, interleaved): the plain loop, and the
// AVX one where the processor has it (else null), which gives the same bytes.
using pcm16Conversion = uint8_t* (*)(const channelSet& channels, size_t start, size_t end, const double* dither,
                                     uint8_t* p);
pcm16Conversion plainPCM16();
pcm16Conversion widePCM16();

}  // namespace kavrimot
