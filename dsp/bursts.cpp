#include "dsp/bursts.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/gap.h"
#include "dsp/restoration_kernels.h"
#include "dsp/workers.h"

namespace kavrimot {

namespace {

// A length given in samples at 48 kHz, at the track's rate, halves away from zero.
int64_t scaled(double samplesAt48k, int rate) {
  return static_cast<int64_t>(std::round(samplesAt48k * rate / 48000.0));
}

// Half of a symmetric band-pass kernel: the ideal response under one half of a
// Hamming window.
std::vector<double> bandPass(double lo, double hi, int rate, int64_t taps) {
  std::vector<double> h(taps + 1);
  h[0] = 2.0 * (hi - lo) / rate;
  for (int64_t k = 1; k <= taps; ++k) {
    const double t = static_cast<double>(k) * std::numbers::pi;
    h[k] = (0.54 + 0.46 * std::cos(t / static_cast<double>(taps))) *
           (std::sin(2.0 * t * hi / rate) - std::sin(2.0 * t * lo / rate)) / t;
  }
  return h;
}

}  // namespace

int64_t repairBursts(channelSet& channels, int rate, const stageCallback& progress) {
  if (rate < 22000 || channels.size() > 2 || channels.empty()) return 0;
  std::vector<float>& first = channels.front();
  std::vector<float>& last = channels.back();
  const int64_t n = static_cast<int64_t>(first.size());
  const int64_t count = static_cast<int64_t>(channels.size());

  const int64_t PAD = scaled(1600, rate);
  const int64_t RG = scaled(100, rate);
  const int64_t CTX = std::min<int64_t>(scaled(96, rate), 128);
  const int64_t TAPS = scaled(32, rate);
  const int64_t STEP = scaled(48, rate);
  const int64_t SEG = 1024 * STEP;
  const int64_t OUTER = scaled(780, rate);
  const int64_t INNER = scaled(60, rate);
  const int64_t NEAR = scaled(20, rate);
  const double ringCount = static_cast<double>(OUTER - INNER);
  const double isolation = 10.0 * rate / 48000.0;
  if (n <= 2 * PAD) return 0;

  const std::vector<double> hLow = bandPass(1200, 4500, rate, TAPS);
  const std::vector<double> hHigh = bandPass(4500, 9000, rate, TAPS);
  const int64_t bufferLength = SEG + 2 * PAD;
  std::vector<double> mid(bufferLength, 0.0), low(bufferLength, 0.0), high(bufferLength, 0.0);
  workerPool pool(stageWorkers());
  const auto bands = bestKernels().bands;
  int64_t lastRepair = -PAD;
  int64_t repaired = 0;

  for (int64_t J = PAD; J < n - PAD; J += SEG) {
    const int64_t K = std::min(SEG, n - PAD - J);
    const int64_t base = J - PAD;  // track sample of buffer index 0
    for (int64_t i = 0; i < K + 2 * PAD; ++i)
      mid[i] = (static_cast<double>(first[base + i]) + static_cast<double>(last[base + i])) * 0.5;

    // Both bands over [PAD - OUTER, K + PAD + OUTER), cut into pieces that
    // threads filter independently.
    const int64_t from = PAD - OUTER, to = K + PAD + OUTER;
    const int64_t piece = 8192;
    const int64_t pieces = (to - from + piece - 1) / piece;
    pool.run(pieces, [&](int64_t task, int) {
      const int64_t a = from + task * piece;
      bands(hLow.data(), hHigh.data(), TAPS, mid.data(), a, std::min(to, a + piece), low.data(), high.data());
    });

    // One attempt at a candidate in band e; true when it repaired.
    const auto attempt = [&](int64_t P, bool highBand) {
      const std::vector<double>& e = highBand ? high : low;
      const int64_t stop = std::min(P + STEP, K + PAD);
      int64_t index = P;
      for (int64_t i = P + 1; i < stop; ++i)
        if (e[i] > e[index]) index = i;
      const int64_t S = base + index;
      if (S - lastRepair < PAD) return false;
      const double U = e[index];
      if (U < 0.012) return false;

      double nearSq = 0.0;
      for (int64_t i = index - NEAR; i <= index + NEAR; ++i) {
        if (e[i] > U) return false;
        nearSq += e[i] * e[i];
      }
      if (nearSq > isolation * (U * U)) return false;

      const auto background = [&](const std::vector<double>& band) {
        double left = 0.0, right = 0.0;
        for (int64_t m = INNER; m < OUTER; ++m) {
          left += band[index - m] * band[index - m];
          right += band[index + m] * band[index + m];
        }
        return std::sqrt(std::max(left, right) / ringCount + 1e-7);
      };
      const double V = U / background(e);
      int64_t X;
      double ringLimit;
      if (highBand) {
        if (V < 5.6) return false;
        if (low[index] / background(low) < 5) return false;
        X = V > 7 ? scaled(32, rate) : scaled(30, rate);
        ringLimit = 0.98;
      } else {
        if (V < 6.1) return false;
        if (high[index] > 0.35 * U) return false;
        X = scaled(48, rate);
        ringLimit = 0.65;
      }

      double ring = 0.0;
      for (int64_t m = INNER; m < OUTER; ++m) ring = std::max({ring, e[index - m], e[index + m]});
      if (ring > ringLimit * U) return false;

      double A = 0.0;
      for (int64_t i = index - PAD; i < index + PAD; ++i) A = std::max(A, std::fabs(mid[i]));

      double D = 0.0;
      for (const std::vector<float>& x : channels) {
        for (int64_t k = S - X; k < S + X; ++k) {
          const double v = x[k];
          if (std::fabs(v) > 0.5 * A && std::fabs(v - static_cast<double>(x[k - 1])) < 2e-6 &&
              std::fabs(v - static_cast<double>(x[k + 1])) < 2e-6)
            return false;
          const double d = v - mid[k - base];
          D += d * d;
        }
      }
      const double agree = 0.95 * U;
      if (D > static_cast<double>(2 * X * count) * (agree * agree)) return false;

      const std::vector<double> est =
          restoreGap(mid, index, static_cast<int>(X), static_cast<int>(CTX), static_cast<int>(PAD),
                     static_cast<int>(RG), highBand, &pool);
      for (double value : est)
        if (std::fabs(value) > A) return false;

      for (int64_t m = 0; m < 2 * X; ++m) {
        const double d = est[m] - mid[index - X + m];
        for (std::vector<float>& x : channels)
          x[S - X + m] = static_cast<float>(static_cast<double>(x[S - X + m]) + d);
      }
      lastRepair = S;
      repaired += 2 * X;
      return true;
    };

    for (int64_t P = PAD; P < K + PAD; P += STEP) {
      if (!attempt(P, true)) attempt(P, false);
    }
    if (progress) progress(static_cast<double>(J + K) / static_cast<double>(n));
  }
  return repaired;
}

}  // namespace kavrimot
