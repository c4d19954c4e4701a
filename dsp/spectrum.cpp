#include "dsp/spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

namespace kavrimot {
namespace {

std::array<double, frameLength> makeHannWindow() {
  std::array<double, frameLength> w{};
  const double step = 2.0 * std::numbers::pi * (1.0 / frameLength);
  for (int i = 0; i < frameLength; ++i) w[i] = 0.5 - 0.5 * std::cos(i * step);
  return w;
}

// The smooth step t²·(3 − 2t).
double smoothStep(double t) { return t * t * (3.0 - 2.0 * t); }

// At most this many threads work on one stage: the stages scale well beyond
// it only on an otherwise idle machine.
constexpr unsigned maxWorkers = 8;

}  // namespace

// Built during program initialisation, before any track is processed.
const std::array<double, frameLength> hannWindow = makeHannWindow();

void fft(spectrum& s, bool inverse) {
  transform2048(s.real.data(), s.imag.data(), inverse);
  if (!inverse) return;
  for (int i = 0; i < frameLength; ++i) {
    s.real[i] *= 1.0 / frameLength;
    s.imag[i] *= 1.0 / frameLength;
  }
}

void measureFrame(const channelSet& channels, int64_t start, std::span<spectrum> spectra,
                  std::array<double, frameBins>& magnitudes) {
  magnitudes.fill(0.0);
  const double count = static_cast<double>(channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    spectrum& s = spectra[c];
    s.real.fill(0.0);
    s.imag.fill(0.0);
    const int64_t n = static_cast<int64_t>(channels[c].size());
    const int64_t first = std::max<int64_t>(0, -start);
    const int64_t last = std::min<int64_t>(n - start, frameLength);
    for (int64_t t = first; t < last; ++t) s.real[t] = static_cast<double>(channels[c][start + t]) * hannWindow[t];
    fft(s, false);
    for (int k = 0; k < frameBins; ++k)
      magnitudes[k] += std::sqrt(s.real[k] * s.real[k] + s.imag[k] * s.imag[k]) / count;
  }
}

double noiseStrength(double frequency) {
  if (frequency <= 350.0) return 0.0;
  if (frequency < 1600.0) {
    const double t = std::log(frequency / 350.0) / std::log(4.571428571428571);
    return 0.3 * smoothStep(t);
  }
  const double t = std::min(std::log(frequency / 1600.0) / std::log(6.25), 1.0);
  return 0.3 + 0.7 * smoothStep(t);
}

workerCrew::workerCrew() {
  const unsigned available = std::max(1u, std::min(std::thread::hardware_concurrency(), maxWorkers));
  threads_.reserve(available - 1);
  for (unsigned i = 1; i < available; ++i) {
    try {
      threads_.emplace_back([this, i] { work(static_cast<int>(i)); });
    } catch (const std::system_error&) {
      break;  // fewer threads: the caller's thread still does every block left
    }
  }
}

workerCrew::~workerCrew() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void workerCrew::run(int64_t count, int64_t grain,
                     const std::function<void(int64_t, int64_t, int)>& body) {
  if (count <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  if (threads_.empty() || count <= grain) {
    for (int64_t begin = 0; begin < count; begin += grain) body(begin, std::min(begin + grain, count), 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = &body;
    count_ = count;
    grain_ = grain;
    next_ = 0;
    busy_ = static_cast<int>(threads_.size());
    ++generation_;
  }
  wake_.notify_all();
  takeBlocks(0);
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return busy_ == 0; });
  body_ = nullptr;
}

void workerCrew::takeBlocks(int worker) {
  for (;;) {
    int64_t begin = 0;
    int64_t end = 0;
    const std::function<void(int64_t, int64_t, int)>* body = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_) return;
      begin = next_;
      end = std::min(begin + grain_, count_);
      next_ = end;
      body = body_;
    }
    (*body)(begin, end, worker);
  }
}

void workerCrew::work(int worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    takeBlocks(worker);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) finished_.notify_one();
  }
}

}  // namespace kavrimot
