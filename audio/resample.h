// Sample-rate conversion to 44100 Hz for decoders whose platform delivers a
// stream at its own rate (Wine's Media Foundation resamples nothing).
//
// A polyphase windowed-sinc filter: Kaiser window (beta 10, some 100 dB of
// stopband), 64 zero crossings on each side at the lower of the two rates,
// the passband edge at 97.5 % of that rate's Nyquist frequency. The output
// is not delayed: output frame n is the input at time n × inRate / 44100,
// and a stream of N input frames gives round(N × 44100 / inRate) output
// frames. Where the ratio of the rates needs more than 2048 phases, the
// coefficients are interpolated between the two nearest of 2048.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"

namespace kavrimot::decoding {

class rateConverter {
 public:
  // Takes interleaved output frames; its error ends the conversion.
  using output = std::function<error(const float* interleaved, size_t frames)>;

  rateConverter(uint32_t inRate, uint32_t outRate, uint32_t channels);

  // Interleaved input frames.
  error push(const float* interleaved, size_t frames, const output& out);
  // The end of the input: the rest of the output, up to the stream's length.
  error finish(const output& out);

  // The output frames that frames of input make, rounded.
  uint64_t outputFrames(uint64_t inputFrames) const;

 private:
  error produce(bool final, const output& out);
  float coefficient(double u) const;

  uint32_t channels_;
  uint64_t up_, down_;      // output = input × up / down, in lowest terms
  double cutoff_;           // passband edge relative to the input's Nyquist rate
  int half_;                // taps on each side of the centre
  uint32_t phases_;         // rows of the table
  bool exact_;              // phases_ == up_: no interpolation
  std::vector<float> table_;  // phases_ + 1 rows of 2 × half_ taps

  std::vector<std::vector<float>> input_;  // one array per channel, from frame base_ on
  uint64_t base_ = 0;         // the input frame at input_[0]
  uint64_t received_ = 0;     // input frames pushed
  uint64_t made_ = 0;         // output frames made
  std::vector<float> block_;
};

}  // namespace kavrimot::decoding
