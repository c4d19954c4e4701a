// Spectrum frames: the 2048-point Hann window, the complex frame record and its
// transform, the channel-averaged magnitude spectrum of one frame, and the
// cleaning strength by frequency. Also the small worker crew that the spectral
// and dynamics stages share to spread independent frames and samples over
// threads.
//
// hannWindow is computed once during program initialisation and only read
// afterwards, by any thread, without locking. Everything else touches only its
// arguments.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "dsp/fft.h"
#include "dsp/types.h"

namespace kavrimot {

inline constexpr int frameLength = transformLength;  // samples per frame
inline constexpr int frameBins = frameLength / 2 + 1;  // bins 0 … 1024 (1024 = Nyquist)

// The periodic Hann window w[i] = 0.5 − 0.5·cos(2π·i/2048): w[0] = 0,
// w[1024] = 1, w[i] = w[2048 − i]. It is both the analysis and the synthesis
// window.
extern const std::array<double, frameLength> hannWindow;

// One frame of complex data: index = sample position (time) or bin (frequency).
// 32 KiB; callers own their records and reuse them frame after frame.
struct spectrum {
  alignas(64) std::array<double, frameLength> real;
  alignas(64) std::array<double, frameLength> imag;
};

// In place. Forward: unscaled. Inverse: scaled by 1/2048, so a forward and an
// inverse transform give back the input.
void fft(spectrum& s, bool inverse);

// Takes the frame of 2048 samples from `start` (may be negative, may run past
// the end: missing samples count as 0) of every channel through the window and
// the forward transform, leaving channel c's full spectrum in spectra[c], and
// writes the mean over channels of the magnitude spectra, bins 0 … 1024.
void measureFrame(const channelSet& channels, int64_t start, std::span<spectrum> spectra,
                  std::array<double, frameBins>& magnitudes);

// How strongly the cleaning may act at a frequency in Hz: 0 up to 350 Hz, a
// smooth rise on a logarithmic axis to 0.3 at 1600 Hz and to 1 at 10 kHz, 1
// above.
double noiseStrength(double frequency);

// A few threads kept for the length of one stage. run() splits [0, count) into
// blocks of `grain` items and hands them out to the crew and the calling
// thread; body(begin, end, worker) gets worker in [0, size()) so that it can
// use per-worker scratch. run() returns when every block is done. Only work
// whose result does not depend on which thread does it goes through here.
class workerCrew {
 public:
  workerCrew();
  ~workerCrew();
  workerCrew(const workerCrew&) = delete;
  workerCrew& operator=(const workerCrew&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }
  void run(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t, int)>& body);

 private:
  void work(int worker);
  void takeBlocks(int worker);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(int64_t, int64_t, int)>* body_ = nullptr;
  int64_t count_ = 0;
  int64_t grain_ = 1;
  int64_t next_ = 0;        // next block start, guarded by mutex_
  uint64_t generation_ = 0;  // bumped by every run()
  int busy_ = 0;            // crew threads still inside the current run
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kavrimot
