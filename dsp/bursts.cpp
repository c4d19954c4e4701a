#include "dsp/bursts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "dsp/elementary.h"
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
    h[k] = (0.54 + 0.46 * cosOf(t / static_cast<double>(taps))) *
           (sinOf(2.0 * t * hi / rate) - sinOf(2.0 * t * lo / rate)) / t;
  }
  return h;
}

// The stage's lengths at the track's rate.
struct lengths {
  explicit lengths(int rate)
      : PAD(scaled(1600, rate)),
        RG(scaled(100, rate)),
        CTX(std::min<int64_t>(scaled(96, rate), 128)),
        TAPS(scaled(32, rate)),
        STEP(scaled(48, rate)),
        SEG(1024 * STEP),
        OUTER(scaled(780, rate)),
        INNER(scaled(60, rate)),
        NEAR(scaled(20, rate)),
        narrowX(scaled(30, rate)),
        wideX(scaled(32, rate)),
        lowX(scaled(48, rate)),
        isolation(10.0 * rate / 48000.0) {}

  int64_t PAD, RG, CTX, TAPS, STEP, SEG, OUTER, INNER, NEAR;
  int64_t narrowX, wideX, lowX;  // half-lengths of high-band (V ≤ 7, V > 7) and low-band repairs
  double isolation;              // limit on the peak's neighbourhood energy, in units of U²
};

// A peak that passed every test but the distance to the last repair: where it
// is, how much to replace, and, once computed, its restoration.
struct candidate {
  int64_t index = 0;  // buffer index of the peak
  int64_t S = 0;      // its track sample
  int64_t X = 0;
  bool texture = false;
  double A = 0.0;  // the local level
  bool restored = false;
  bool usable = false;  // restored and never louder than the local level
  std::vector<double> est;
};

// One segment of the track: buffer index i stands for track sample base + i.
class segmentRepair {
 public:
  segmentRepair(channelSet& channels, const lengths& len, const std::vector<double>& hLow,
                const std::vector<double>& hHigh, workerPool& crew)
      : x_(channels),
        len_(len),
        hLow_(hLow),
        hHigh_(hHigh),
        crew_(crew),
        mid_(len.SEG + 2 * len.PAD),
        low_(mid_.size()),
        high_(mid_.size()) {}

  // Repairs segment J (core length K); returns the samples replaced.
  int64_t run(int64_t J, int64_t K, int64_t& lastRepair) {
    base_ = J - len_.PAD;
    K_ = K;
    fillMid();
    filterBands();
    findCandidates();
    if (crew_.stopped()) return 0;
    return acceptInOrder(lastRepair);
  }

 private:
  int64_t attempts() const { return (K_ + len_.STEP - 1) / len_.STEP; }

  // The mid signal of the segment and its margins, as repaired so far.
  void fillMid() {
    const std::vector<float>& first = x_.front();
    const std::vector<float>& last = x_.back();
    for (int64_t i = 0; i < K_ + 2 * len_.PAD; ++i)
      mid_[i] = (static_cast<double>(first[base_ + i]) + static_cast<double>(last[base_ + i])) * 0.5;
  }

  // Both band magnitudes over [PAD - OUTER, K + PAD + OUTER), in pieces.
  void filterBands() {
    const int64_t from = len_.PAD - len_.OUTER, to = K_ + len_.PAD + len_.OUTER;
    const auto bands = bestKernels().bands;
    crew_.runBlocks(to - from, 8192, [&](int64_t begin, int64_t end, int) {
      bands(hLow_.data(), hHigh_.data(), len_.TAPS, mid_.data(), from + begin, from + end, low_.data(),
            high_.data());
    });
  }

  // The tests of one attempt at P in one band, all but the distance to the
  // last repair. They read the mid buffer, the band magnitudes and the
  // channels; the channels only around the peak, where no repair of this
  // segment that could be accepted before it reaches (repairs lie PAD apart).
  std::optional<candidate> examine(int64_t P, bool highBand) const {
    const std::vector<double>& e = highBand ? high_ : low_;
    const int64_t index = peakIndex(e, P);
    const double U = e[index];
    if (U < 0.012) return std::nullopt;
    if (!isolated(e, index, U)) return std::nullopt;
    const double V = U / background(e, index);
    candidate c;
    c.index = index;
    c.S = base_ + index;
    c.texture = highBand;
    double ringLimit;
    if (highBand) {
      if (V < 5.6) return std::nullopt;
      if (low_[index] / background(low_, index) < 5) return std::nullopt;  // the low band shows it too
      c.X = V > 7 ? len_.wideX : len_.narrowX;
      ringLimit = 0.98;
    } else {
      if (V < 6.1) return std::nullopt;
      if (high_[index] > 0.35 * U) return std::nullopt;  // the high band stays quiet
      c.X = len_.lowX;
      ringLimit = 0.65;
    }
    if (ring(e, index) > ringLimit * U) return std::nullopt;
    c.A = localLevel(index);
    if (clippedOrDisagreeing(c, U)) return std::nullopt;
    return c;
  }

  // The largest magnitude over P … min(P + STEP, K + PAD) − 1; the first on ties.
  int64_t peakIndex(const std::vector<double>& e, int64_t P) const {
    const int64_t stop = std::min(P + len_.STEP, K_ + len_.PAD);
    int64_t index = P;
    for (int64_t i = P + 1; i < stop; ++i)
      if (e[i] > e[index]) index = i;
    return index;
  }

  // Nothing larger nearby, and little energy around the peak.
  bool isolated(const std::vector<double>& e, int64_t index, double U) const {
    double nearSq = 0.0;
    for (int64_t i = index - len_.NEAR; i <= index + len_.NEAR; ++i) {
      if (e[i] > U) return false;
      nearSq += e[i] * e[i];
    }
    return nearSq <= len_.isolation * (U * U);
  }

  // The RMS of the louder side of the ring INNER … OUTER − 1 around the peak.
  double background(const std::vector<double>& band, int64_t index) const {
    double left = 0.0, right = 0.0;
    for (int64_t m = len_.INNER; m < len_.OUTER; ++m) {
      left += band[index - m] * band[index - m];
      right += band[index + m] * band[index + m];
    }
    return std::sqrt(std::max(left, right) / static_cast<double>(len_.OUTER - len_.INNER) + 1e-7);
  }

  // The largest magnitude on the ring.
  double ring(const std::vector<double>& e, int64_t index) const {
    double Y = 0.0;
    for (int64_t m = len_.INNER; m < len_.OUTER; ++m) Y = std::max({Y, e[index - m], e[index + m]});
    return Y;
  }

  double localLevel(int64_t index) const {
    double A = 0.0;
    for (int64_t i = index - len_.PAD; i < index + len_.PAD; ++i) A = std::max(A, std::fabs(mid_[i]));
    return A;
  }

  // A clipped spot inside the window, or channels that differ there by more
  // than the burst could explain.
  bool clippedOrDisagreeing(const candidate& c, double U) const {
    double D = 0.0;
    for (const std::vector<float>& x : x_) {
      for (int64_t k = c.S - c.X; k < c.S + c.X; ++k) {
        const double v = x[k];
        if (std::fabs(v) > 0.5 * c.A && std::fabs(v - static_cast<double>(x[k - 1])) < 2e-6 &&
            std::fabs(v - static_cast<double>(x[k + 1])) < 2e-6)
          return true;
        const double d = v - mid_[k - base_];
        D += d * d;
      }
    }
    const double agree = 0.95 * U;
    return D > static_cast<double>(2 * c.X * static_cast<int64_t>(x_.size())) * (agree * agree);
  }

  // Every attempt of the segment examined side by side: slot 2a is the high
  // band of attempt a, slot 2a + 1 its low band.
  void findCandidates() {
    const int64_t count = attempts();
    found_.assign(static_cast<size_t>(2 * count), std::nullopt);
    crew_.runBlocks(count, 16, [&](int64_t begin, int64_t end, int) {
      for (int64_t a = begin; a < end; ++a) {
        const int64_t P = len_.PAD + a * len_.STEP;
        found_[2 * a] = examine(P, true);
        found_[2 * a + 1] = examine(P, false);
      }
    });
  }

  // The candidates that the attempts take in order, each at least PAD after
  // the last, counting a candidate not yet restored as usable.
  std::vector<candidate*> takenInOrder(int64_t lastRepair) {
    std::vector<candidate*> taken;
    for (int64_t a = 0; a < attempts(); ++a) {
      for (int band = 0; band < 2; ++band) {
        std::optional<candidate>& slot = found_[2 * a + band];
        if (!slot || slot->S - lastRepair < len_.PAD) continue;
        if (slot->restored && !slot->usable) continue;
        taken.push_back(&*slot);
        lastRepair = slot->S;
        break;  // a repair ends the attempt
      }
    }
    return taken;
  }

  // The repairs exactly as the attempts one after another would make them:
  // the candidates taken are restored side by side, assuming each usable; a
  // restoration that turns out too loud is dropped and lets later candidates
  // in, which the next round restores. Once every candidate taken is
  // restored and usable, they are the repairs.
  int64_t acceptInOrder(int64_t& lastRepair) {
    for (;;) {
      const std::vector<candidate*> taken = takenInOrder(lastRepair);
      std::vector<candidate*> pending;
      for (candidate* c : taken)
        if (!c->restored) pending.push_back(c);
      if (pending.empty()) {
        int64_t repaired = 0;
        for (const candidate* c : taken) {
          apply(*c);
          lastRepair = c->S;
          repaired += 2 * c->X;
        }
        return repaired;
      }
      restoreSideBySide(pending);
      if (crew_.stopped()) return 0;
    }
  }

  // The restorations in one hand-off to the pool: first every candidate's
  // model (one candidate per thread), then the texture windows of all of them
  // shared out, then each result. The pool hands its tasks out in that order,
  // so a task that needs an earlier one finds it taken already and waits only
  // for it to end.
  void restoreSideBySide(const std::vector<candidate*>& list) {
    std::vector<gapRestoration> gaps;
    gaps.reserve(list.size());
    for (const candidate* c : list)
      gaps.emplace_back(mid_, c->index, static_cast<int>(c->X), static_cast<int>(len_.CTX),
                        static_cast<int>(len_.PAD), static_cast<int>(len_.RG), c->texture);
    const int64_t count = static_cast<int64_t>(gaps.size());
    std::vector<std::pair<int64_t, int64_t>> textures;  // (candidate, task)
    for (int64_t i = 0; i < count; ++i)
      for (int64_t t = 0; t < gaps[i].textureTasks(); ++t) textures.emplace_back(i, t);
    const int64_t scoring = static_cast<int64_t>(textures.size());
    std::vector<std::atomic<bool>> learnt(static_cast<size_t>(count));
    std::vector<std::atomic<int64_t>> scored(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      learnt[i].store(false, std::memory_order_relaxed);
      scored[i].store(0, std::memory_order_relaxed);
    }
    scratch_.resize(crew_.size());
    crew_.run(2 * count + scoring, [&](int64_t k, int worker) {
      if (k < count) {
        gaps[k].learn();
        learnt[k].store(true, std::memory_order_release);
      } else if (k < count + scoring) {
        // Plain names rather than a structured binding: clang 14 (the fuzz
        // build) cannot capture a binding in a lambda.
        const int64_t i = textures[k - count].first;
        const int64_t task = textures[k - count].second;
        if (!awaitThat([&] { return learnt[i].load(std::memory_order_acquire); })) return;
        gaps[i].scoreWindows(task, scratch_[worker]);
        scored[i].fetch_add(1, std::memory_order_acq_rel);
      } else {
        const int64_t i = k - count - scoring;
        if (!awaitThat([&] {
              return learnt[i].load(std::memory_order_acquire) &&
                     scored[i].load(std::memory_order_acquire) == gaps[i].textureTasks();
            }))
          return;
        candidate& c = *list[i];
        c.est = gaps[i].result();
        c.usable = std::all_of(c.est.begin(), c.est.end(), [&](double v) { return std::fabs(v) <= c.A; });
        c.restored = true;
      }
    });
  }

  // Waits for an earlier task of the same batch; false when the batch was
  // abandoned meanwhile (the earlier task may then never end well).
  template <typename Ready>
  bool awaitThat(Ready ready) const {
    while (!ready()) {
      if (crew_.abandoned()) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // Adds the correction (restored mid minus old mid) to every channel.
  void apply(const candidate& c) {
    for (int64_t m = 0; m < 2 * c.X; ++m) {
      const double d = c.est[m] - mid_[c.index - c.X + m];
      for (std::vector<float>& x : x_) x[c.S - c.X + m] = static_cast<float>(static_cast<double>(x[c.S - c.X + m]) + d);
    }
  }

  channelSet& x_;
  const lengths& len_;
  const std::vector<double>& hLow_;
  const std::vector<double>& hHigh_;
  workerPool& crew_;
  std::vector<double> mid_, low_, high_;
  int64_t base_ = 0;
  int64_t K_ = 0;
  std::vector<std::optional<candidate>> found_;
  std::vector<std::vector<double>> scratch_;  // one per thread, for the texture step
};

}  // namespace

int64_t repairBursts(channelSet& channels, int rate, const stageCallback& progress, workerPool* pool) {
  if (rate < 22000 || channels.size() > 2 || channels.empty()) return 0;
  const int64_t n = static_cast<int64_t>(channels.front().size());
  const lengths len(rate);
  if (n <= 2 * len.PAD) return 0;

  const stageCrew crew(pool);
  const std::vector<double> hLow = bandPass(1200, 4500, rate, len.TAPS);
  const std::vector<double> hHigh = bandPass(4500, 9000, rate, len.TAPS);
  segmentRepair segment(channels, len, hLow, hHigh, *crew);
  int64_t lastRepair = -len.PAD;
  int64_t repaired = 0;
  // Segments in order: each one's mid buffer reads the repairs of the one before.
  for (int64_t J = len.PAD; J < n - len.PAD; J += len.SEG) {
    const int64_t K = std::min(len.SEG, n - len.PAD - J);
    repaired += segment.run(J, K, lastRepair);
    if (crew->stopped()) return repaired;
    if (progress) progress(static_cast<double>(J + K) / static_cast<double>(n));
  }
  return repaired;
}

}  // namespace kavrimot
