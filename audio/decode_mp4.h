// Repairs of MP4 files that a platform's parser cannot take as they are.
#pragma once

#include <cstdint>
#include <vector>

namespace kavrimot::decoding {

// An MP4 whose one track is ALAC of a single, short packet (less than the
// codec's frame of 4096 samples, about 93 ms at 44.1 kHz): Wine's media
// source never finishes opening one. A packet of silence one whole frame
// long (an uncompressed ALAC frame of zeros) is put in front of it and the
// track's tables, durations and edit are lengthened to match; the decoder
// then delivers head frames of silence before the track's own frames.
// False, with the file untouched, for anything else.
struct paddedTrack {
  uint64_t head = 0;    // frames of silence in front, at the track's rate
  uint64_t frames = 0;  // the track's own frames behind them
};
bool padSinglePacket(std::vector<uint8_t>& file, paddedTrack& out);

}  // namespace kavrimot::decoding
