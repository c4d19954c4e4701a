// Loudness of a track: integrated loudness (ITU-R BS.1770-4), loudness range
// (EBU Tech 3342), true peak and sample peak.
//
// measureLoudness(channels, rate) K-weights each channel with filters
// designed at the track's own rate and measures
//   integrated  the mean power of the 400 ms blocks (100 ms apart) left by
//               an absolute gate at −70 LUFS and a relative one 10 LU below
//               the mean of the blocks above the first, in LUFS; none when no
//               block passes (silence, or less than 400 ms of audio);
//   range       the spread between the 10th and the 95th percentile of the
//               3 s short-term loudness (every 100 ms) left by a −70 LUFS
//               and a −20 LU relative gate, in LU; 0 when none is left;
//   truePeak    the largest |sample| of the track upsampled four times by a
//               windowed-sinc interpolator, the original samples included,
//               in dBTP;
//   samplePeak  the largest |sample|, in dBFS.
// Every channel of a mono or stereo set has weight 1. Peaks of a silent track
// are −∞. The arrays are only read. The work runs on the pool it is handed
// (none: the calling thread), in blocks whose bounds do not depend on its
// size, so the result is the same for any number of threads.
#pragma once

#include <optional>

#include "dsp/types.h"

namespace kavrimot {

class workerPool;

struct loudness {
  std::optional<double> integrated;  // LUFS
  double range = 0;                  // LU
  double truePeak = 0;               // dBTP
  double samplePeak = 0;             // dBFS
};

loudness measureLoudness(const channelSet& channels, int rate, workerPool* pool = nullptr);

// The figures of a track before and after the chain.
struct loudnessPair {
  loudness before;
  loudness after;
};

}  // namespace kavrimot
