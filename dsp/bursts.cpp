#include "dsp/bursts.h"
#include "dsp/bursts_internal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "kernels/elementary.h"
#include "dsp/gap_internal.h"
#include "kernels/restoration_kernels.h"
#include "runtime/workers.h"

namespace kavrimot {

namespace {

// The detector's limits. A peak is a candidate when its band magnitude U is
// at least leastPeak and stands at least leastHighRatio (high band) or
// leastLowRatio (low band) times above its background (V); a high-band peak
// must show in the low band too (ratio at least leastEchoRatio), a low-band
// one must leave the high band below quietHighShare · U. Nothing on the ring
// may reach ringShareHigh · U (ringShareLow in the low band). A high-band
// peak above wideRepairRatio gets the wider window. A spot of the window
// whose sample exceeds plateauShare of the local level and matches both
// neighbours within flatStep is clipped; channels whose differences from the
// mid exceed agreeShare · U on average disagree.
constexpr double leastPeak = 0.012;
constexpr double leastHighRatio = 5.6;
constexpr double leastLowRatio = 6.1;
constexpr double leastEchoRatio = 5;
constexpr double quietHighShare = 0.35;
constexpr double ringShareHigh = 0.98;
constexpr double ringShareLow = 0.65;
constexpr double wideRepairRatio = 7;
constexpr double plateauShare = 0.5;
constexpr double flatStep = 2e-6;
constexpr double agreeShare = 0.95;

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

// A half-open range [from, to) of track samples, buffer indices or attempts.
struct sampleRange {
  int64_t from = 0, to = 0;
  bool empty() const { return from >= to; }
};

sampleRange overlap(sampleRange a, sampleRange b) { return {std::max(a.from, b.from), std::min(a.to, b.to)}; }

// The smallest range holding both (either may be empty).
sampleRange hull(sampleRange a, sampleRange b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.from, b.from), std::max(a.to, b.to)};
}

// A peak that passed every test but the distance to the last repair: where it
// is, how much to replace, and, once computed, its restoration.
struct candidate {
  const std::vector<double>* mid = nullptr;  // the mid buffer it was found in
  int64_t attempt = 0;                       // the attempt that found it
  int64_t index = 0;                         // buffer index of the peak
  int64_t S = 0;                             // its track sample
  int64_t X = 0;
  bool texture = false;
  double A = 0.0;  // the local level
  bool restored = false;
  bool usable = false;  // restored and never louder than the local level
  std::vector<double> est;

  sampleRange window() const { return {S - X, S + X}; }
};

// One band's magnitudes over a stretch of a segment's buffer, read by buffer
// index.
class magnitudes {
 public:
  magnitudes(const std::vector<double>& values, int64_t first) : values_(values.data()), first_(first) {}
  double operator[](int64_t i) const { return values_[i - first_]; }

 private:
  const double* values_;
  int64_t first_;
};

// Room for the band magnitudes of a run of attempts; one per thread.
struct bandScratch {
  std::vector<double> low, high;
};

// One segment of the track and what burst repair finds in it: buffer index i
// stands for track sample base + i. Its buffers are allocated once and serve
// segment after segment.
//
// The segment's work reads the channels only inside reads(), and each attempt
// only within PAD of its own samples (attemptReads), so a repair elsewhere
// leaves what an attempt found as it is.
class segment {
 public:
  segment(channelSet& channels, const lengths& len, const std::vector<double>& hLow,
          const std::vector<double>& hHigh)
      : x_(channels), len_(len), hLow_(hLow), hHigh_(hHigh), mid_(len.SEG + 2 * len.PAD) {}

  // Takes on segment J with core length K, forgetting the last one's work.
  void begin(int64_t J, int64_t K) {
    base_ = J - len_.PAD;
    K_ = K;
    found_.clear();
  }

  int64_t J() const { return base_ + len_.PAD; }
  int64_t K() const { return K_; }
  int64_t attempts() const { return (K_ + len_.STEP - 1) / len_.STEP; }
  sampleRange midIndices() const { return {0, K_ + 2 * len_.PAD}; }
  // The track samples the segment's work reads, in the channels and through
  // its mid buffer.
  sampleRange reads() const { return {base_, base_ + K_ + 2 * len_.PAD}; }

  // The mid signal over buffer indices [from, to), from the channels as they are.
  void fillMid(int64_t from, int64_t to) {
    const std::vector<float>& first = x_.front();
    const std::vector<float>& last = x_.back();
    for (int64_t i = from; i < to; ++i)
      mid_[i] = (static_cast<double>(first[base_ + i]) + static_cast<double>(last[base_ + i])) * 0.5;
  }

  // The candidates of attempts [first, last), in order, the high band before
  // the low one: the band magnitudes they read, then each attempt in both
  // bands. Needs the mid buffer filled.
  std::vector<candidate> examineAttempts(int64_t first, int64_t last, bandScratch& scratch) const {
    std::vector<candidate> found;
    if (first >= last) return found;
    // From OUTER before the first attempt's samples to OUTER after the last one's.
    const int64_t from = P(first) - len_.OUTER;
    const int64_t to = std::min(P(last), K_ + len_.PAD) + len_.OUTER;
    scratch.low.resize(to - from);
    scratch.high.resize(to - from);
    bestKernels().bands(hLow_.data(), hHigh_.data(), len_.TAPS, mid_.data() + from, 0, to - from,
                        scratch.low.data(), scratch.high.data());
    const magnitudes low(scratch.low, from), high(scratch.high, from);
    for (int64_t a = first; a < last; ++a) {
      if (std::optional<candidate> c = examine(a, true, low, high)) found.push_back(std::move(*c));
      if (std::optional<candidate> c = examine(a, false, low, high)) found.push_back(std::move(*c));
    }
    return found;
  }

  // What examine(a, highBand) reads, whether or not the peak passes.
  burstReading read(int64_t a, bool highBand, bandScratch& scratch) const {
    const int64_t from = P(a) - len_.OUTER;
    const int64_t to = std::min(P(a + 1), K_ + len_.PAD) + len_.OUTER;
    scratch.low.resize(to - from);
    scratch.high.resize(to - from);
    bestKernels().bands(hLow_.data(), hHigh_.data(), len_.TAPS, mid_.data() + from, 0, to - from,
                        scratch.low.data(), scratch.high.data());
    const magnitudes low(scratch.low, from), high(scratch.high, from);
    const magnitudes e = highBand ? high : low, other = highBand ? low : high;
    const int64_t index = peakIndex(e, P(a));
    burstReading r;
    r.peak = base_ + index;
    r.U = e[index];
    r.V = r.U / background(e, index);
    r.otherU = other[index];
    r.otherV = other[index] / background(other, index);
    r.A = localLevel(index);
    return r;
  }

  // Adds the candidates of the attempts after those already found.
  void keep(std::vector<candidate>&& found) {
    found_.insert(found_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }

  // Puts fresh candidates in the place of those of attempts [first, last).
  void replace(int64_t first, int64_t last, std::vector<candidate>&& fresh) {
    const auto attemptBelow = [](int64_t limit) { return [limit](const candidate& c) { return c.attempt < limit; }; };
    const auto from = std::partition_point(found_.begin(), found_.end(), attemptBelow(first));
    const auto to = std::partition_point(from, found_.end(), attemptBelow(last));
    const auto at = found_.erase(from, to);
    found_.insert(at, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  }

  // The attempts [first, last) that read any of the track samples `changed`.
  std::pair<int64_t, int64_t> attemptsReading(sampleRange changed) const {
    int64_t first = 0;
    while (first < attempts() && overlap(attemptReads(first), changed).empty()) ++first;
    int64_t last = first;
    while (last < attempts() && !overlap(attemptReads(last), changed).empty()) ++last;
    return {first, last};
  }

  // The candidates that the attempts take in order, each at least PAD after
  // the last, counting a candidate not yet restored as usable.
  std::vector<candidate*> takenInOrder(int64_t lastRepair) {
    std::vector<candidate*> taken;
    int64_t ended = -1;  // the attempt of the last repair, which it ends
    for (candidate& c : found_) {
      if (c.attempt == ended || c.S - lastRepair < len_.PAD) continue;
      if (c.restored && !c.usable) continue;
      taken.push_back(&c);
      lastRepair = c.S;
      ended = c.attempt;
    }
    return taken;
  }

  // Adds the correction (restored mid minus old mid) to every channel.
  void apply(const candidate& c) {
    for (int64_t m = 0; m < 2 * c.X; ++m) {
      const double d = c.est[m] - mid_[c.index - c.X + m];
      for (std::vector<float>& x : x_) x[c.S - c.X + m] = static_cast<float>(static_cast<double>(x[c.S - c.X + m]) + d);
    }
  }

 private:
  // Buffer index of attempt a's first sample.
  int64_t P(int64_t a) const { return len_.PAD + a * len_.STEP; }

  // The track samples attempt a reads: all within PAD of its own STEP
  // samples. The ring and the band filters reach OUTER + TAPS from the peak,
  // the local level and the restoration's training PAD (the restoration reads
  // its buffer up to and including the peak + PAD).
  sampleRange attemptReads(int64_t a) const {
    const int64_t first = base_ + P(a);
    return {first - len_.PAD, first + len_.STEP + len_.PAD + 1};
  }

  // The tests of attempt a in one band, all but the distance to the last
  // repair. They read the mid buffer, the band magnitudes and the channels;
  // the channels only around the peak, where no repair of this segment that
  // could be accepted before it reaches (repairs lie PAD apart).
  std::optional<candidate> examine(int64_t a, bool highBand, magnitudes low, magnitudes high) const {
    const magnitudes e = highBand ? high : low;
    const int64_t index = peakIndex(e, P(a));
    const double U = e[index];
    if (U < leastPeak) return std::nullopt;
    if (!isolated(e, index, U)) return std::nullopt;
    const double V = U / background(e, index);
    candidate c;
    c.mid = &mid_;
    c.attempt = a;
    c.index = index;
    c.S = base_ + index;
    c.texture = highBand;
    double ringLimit;
    if (highBand) {
      if (V < leastHighRatio) return std::nullopt;
      if (low[index] / background(low, index) < leastEchoRatio) return std::nullopt;  // the low band shows it too
      c.X = V > wideRepairRatio ? len_.wideX : len_.narrowX;
      ringLimit = ringShareHigh;
    } else {
      if (V < leastLowRatio) return std::nullopt;
      if (high[index] > quietHighShare * U) return std::nullopt;  // the high band stays quiet
      c.X = len_.lowX;
      ringLimit = ringShareLow;
    }
    if (ring(e, index) > ringLimit * U) return std::nullopt;
    c.A = localLevel(index);
    if (clippedOrDisagreeing(c, U)) return std::nullopt;
    return c;
  }

  // The largest magnitude over P … min(P + STEP, K + PAD) − 1; the first on ties.
  int64_t peakIndex(magnitudes e, int64_t P) const {
    const int64_t stop = std::min(P + len_.STEP, K_ + len_.PAD);
    int64_t index = P;
    for (int64_t i = P + 1; i < stop; ++i)
      if (e[i] > e[index]) index = i;
    return index;
  }

  // Nothing larger nearby, and little energy around the peak.
  bool isolated(magnitudes e, int64_t index, double U) const {
    double nearSq = 0.0;
    for (int64_t i = index - len_.NEAR; i <= index + len_.NEAR; ++i) {
      if (e[i] > U) return false;
      nearSq += e[i] * e[i];
    }
    return nearSq <= len_.isolation * (U * U);
  }

  // The RMS of the louder side of the ring INNER … OUTER − 1 around the peak.
  double background(magnitudes band, int64_t index) const {
    double left = 0.0, right = 0.0;
    for (int64_t m = len_.INNER; m < len_.OUTER; ++m) {
      left += band[index - m] * band[index - m];
      right += band[index + m] * band[index + m];
    }
    return std::sqrt(std::max(left, right) / static_cast<double>(len_.OUTER - len_.INNER) + 1e-7);
  }

  // The largest magnitude on the ring.
  double ring(magnitudes e, int64_t index) const {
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
        if (std::fabs(v) > plateauShare * c.A && std::fabs(v - static_cast<double>(x[k - 1])) < flatStep &&
            std::fabs(v - static_cast<double>(x[k + 1])) < flatStep)
          return true;
        const double d = v - mid_[k - base_];
        D += d * d;
      }
    }
    const double agree = agreeShare * U;
    return D > static_cast<double>(2 * c.X * static_cast<int64_t>(x_.size())) * (agree * agree);
  }

  channelSet& x_;
  const lengths& len_;
  const std::vector<double>& hLow_;
  const std::vector<double>& hHigh_;
  std::vector<double> mid_;
  int64_t base_ = 0;
  int64_t K_ = 0;
  std::vector<candidate> found_;  // in order of attempt, the high band first
};

// Attempts examined by one task of the analysis.
constexpr int64_t attemptsPerRun = 128;
// The look-ahead: segments in one wave, per thread of the pool. Each holds
// its mid buffer (SEG + 2 PAD samples, about 380 kB) until it is accepted.
constexpr int64_t segmentsPerThread = 2;

// Burst repair over the whole track, with the result of the segments one
// after another, each reading the channels as the segments before it left
// them.
//
// The segments are worked on in waves of up to segmentsPerThread per thread:
// the pool analyses all of a wave's segments at once and restores the
// candidates they are likely to take, all from the channels as they are
// before any of them is repaired. Then the segments are accepted strictly in
// order. Where the repairs made since (by the wave's earlier segments; they
// reach at most X into the next one) changed samples that a segment read, the
// segment is brought up to date first: only its attempts that read them are
// examined again. Its candidates are then taken from the actual last repair,
// and whatever taken candidate is not restored yet is restored there and then.
class burstRepair {
 public:
  burstRepair(channelSet& channels, int rate, const stageCallback& progress, workerPool& crew)
      : x_(channels),
        n_(static_cast<int64_t>(channels.front().size())),
        len_(rate),
        hLow_(bandPass(1200, 4500, rate, len_.TAPS)),
        hHigh_(bandPass(4500, 9000, rate, len_.TAPS)),
        progress_(progress),
        crew_(crew),
        scratch_(static_cast<size_t>(crew.size())),
        bands_(static_cast<size_t>(crew.size())),
        lastRepair_(-len_.PAD) {
    const int64_t segments = (n_ - 2 * len_.PAD + len_.SEG - 1) / len_.SEG;
    const int64_t lookAhead = std::min<int64_t>(segmentsPerThread * crew.size(), segments);
    slots_.reserve(static_cast<size_t>(lookAhead));  // the candidates point into the slots
    for (int64_t i = 0; i < lookAhead; ++i) slots_.emplace_back(x_, len_, hLow_, hHigh_);
  }

  int64_t run() {
    for (int64_t J = len_.PAD; J < n_ - len_.PAD;) {
      const std::span<segment> wave = nextWave(J);
      J = wave.back().J() + len_.SEG;
      if (!analyse(wave) || !restoreAhead(wave)) break;
      for (segment& s : wave) {
        if (!accept(s)) return repaired_;
        if (progress_) progress_(static_cast<double>(s.J() + s.K()) / static_cast<double>(n_));
        if (crew_.stopped()) return repaired_;
      }
    }
    return repaired_;
  }

 private:
  // The segments from J on, as many as there are slots.
  std::span<segment> nextWave(int64_t J) {
    size_t count = 0;
    for (; count < slots_.size() && J < n_ - len_.PAD; ++count, J += len_.SEG)
      slots_[count].begin(J, std::min(len_.SEG, n_ - len_.PAD - J));
    written_.clear();  // the wave reads the channels as they are now
    return {slots_.data(), count};
  }

  // Mid buffers and candidates of every segment of the wave, in two
  // hand-offs to the pool: the mid buffers in pieces, then the attempts in
  // runs, each run with the band magnitudes it reads.
  bool analyse(std::span<segment> wave) {
    const std::vector<piece> mids = pieces(wave, &segment::midIndices, 16384);
    crew_.run(static_cast<int64_t>(mids.size()), [&](int64_t k, int) { mids[k].s->fillMid(mids[k].from, mids[k].to); });
    if (crew_.stopped()) return false;
    const std::vector<piece> runs = pieces(
        wave, [](const segment& s) { return sampleRange{0, s.attempts()}; }, attemptsPerRun);
    std::vector<std::vector<candidate>> found(runs.size());
    crew_.run(static_cast<int64_t>(runs.size()), [&](int64_t k, int worker) {
      found[k] = runs[k].s->examineAttempts(runs[k].from, runs[k].to, bands_[worker]);
    });
    if (crew_.stopped()) return false;
    for (size_t k = 0; k < runs.size(); ++k) runs[k].s->keep(std::move(found[k]));  // in order, run after run
    return true;
  }

  // A stretch [from, to) of one segment's work.
  struct piece {
    segment* s;
    int64_t from, to;
  };

  // range(s) of every segment in the wave, in pieces of `grain`, in order.
  template <typename Range>
  static std::vector<piece> pieces(std::span<segment> wave, Range range, int64_t grain) {
    std::vector<piece> all;
    for (segment& s : wave) {
      const sampleRange r = std::invoke(range, s);
      for (int64_t from = r.from; from < r.to; from += grain) all.push_back({&s, from, std::min(from + grain, r.to)});
    }
    return all;
  }

  // The candidates the wave's segments will most likely take, restored
  // before any of them is accepted: each segment's attempts in order from the
  // last repair the segments before it would make. In rounds, as in accept():
  // a restoration too loud lets later candidates in.
  bool restoreAhead(std::span<segment> wave) {
    for (;;) {
      std::vector<candidate*> pending;
      int64_t lastRepair = lastRepair_;
      for (segment& s : wave) {
        for (candidate* c : s.takenInOrder(lastRepair)) {
          if (!c->restored) pending.push_back(c);
          lastRepair = c->S;
        }
      }
      if (pending.empty()) return true;
      restoreSideBySide(pending);
      if (crew_.stopped()) return false;
    }
  }

  // Segment s repaired exactly as the attempts one after another would
  // repair it: its analysis brought up to date with the repairs made since,
  // its candidates taken from the last repair, and restored where they are
  // not yet. A restoration that turns out too loud is dropped and lets later
  // candidates in, which the next round restores. Once every candidate taken
  // is restored and usable, they are the repairs.
  bool accept(segment& s) {
    const sampleRange changed = changedSinceAnalysis(s);
    if (!changed.empty()) catchUp(s, changed);
    for (;;) {
      const std::vector<candidate*> taken = s.takenInOrder(lastRepair_);
      std::vector<candidate*> pending;
      for (candidate* c : taken)
        if (!c->restored) pending.push_back(c);
      if (pending.empty()) {
        for (const candidate* c : taken) {
          s.apply(*c);
          written_.push_back(c->window());
          lastRepair_ = c->S;
          repaired_ += 2 * c->X;
        }
        return true;
      }
      restoreSideBySide(pending);
      if (crew_.stopped()) return false;
    }
  }

  // The samples s reads that repairs have changed since it was analysed.
  sampleRange changedSinceAnalysis(const segment& s) const {
    sampleRange changed;
    for (const sampleRange& w : written_) {
      const sampleRange inside = overlap(w, s.reads());
      if (!inside.empty()) changed = hull(changed, inside);
    }
    return changed;
  }

  // Brings the analysis of s up to date after repairs changed the channels
  // over `changed`: the mid buffer there, and the attempts that read any of
  // it examined afresh (their restorations go with them). Nothing else s
  // found reads the changed samples, so it stands.
  void catchUp(segment& s, sampleRange changed) {
    const int64_t base = s.J() - len_.PAD;
    s.fillMid(changed.from - base, changed.to - base);
    const std::pair<int64_t, int64_t> attempts = s.attemptsReading(changed);
    s.replace(attempts.first, attempts.second, s.examineAttempts(attempts.first, attempts.second, bands_[0]));
  }

  // The restorations of `list`, side by side. Each restoration holds its
  // model (some hundreds of kilobytes) while it works, and a thread keeps the
  // memory it once took for the next one, so a thread should work on one at a
  // time. With a candidate for every thread, each restores candidates whole,
  // the costlier (with texture) first so that the last to end are short;
  // with fewer, the texture windows of all are shared out as well.
  void restoreSideBySide(std::vector<candidate*> list) {
    if (list.size() < static_cast<size_t>(crew_.size())) {
      restoreInOneHandOff(list);
      return;
    }
    std::stable_partition(list.begin(), list.end(), [](const candidate* c) { return c->texture; });
    crew_.run(static_cast<int64_t>(list.size()),
              [&](int64_t k, int worker) { restoreWhole(*list[k], scratch_[worker]); });
  }

  gapRestoration restorationOf(const candidate& c) const {
    return gapRestoration(*c.mid, c.index, static_cast<int>(c.X), static_cast<int>(len_.CTX),
                          static_cast<int>(len_.PAD), static_cast<int>(len_.RG), c.texture);
  }

  // Keeps a restoration's estimate, and whether it stays within the local level.
  static void keepResult(candidate& c, gapRestoration& gap) {
    c.est = gap.result();
    c.usable = std::all_of(c.est.begin(), c.est.end(), [&](double v) { return std::fabs(v) <= c.A; });
    c.restored = true;
  }

  // One restoration on one thread.
  void restoreWhole(candidate& c, std::vector<double>& scratch) const {
    gapRestoration gap = restorationOf(c);
    gap.learn();
    for (int64_t task = 0; task < gap.textureTasks(); ++task) gap.scoreWindows(task, scratch);
    keepResult(c, gap);
  }

  // The restorations in one hand-off to the pool: first every candidate's
  // model (one candidate per thread), then the texture windows of all of them
  // shared out, then each result. The pool hands its tasks out in that order,
  // so a task that needs an earlier one finds it taken already and waits only
  // for it to end.
  void restoreInOneHandOff(const std::vector<candidate*>& list) {
    std::vector<gapRestoration> gaps;
    gaps.reserve(list.size());
    for (const candidate* c : list) gaps.push_back(restorationOf(*c));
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
        keepResult(*list[i], gaps[i]);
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

  channelSet& x_;
  const int64_t n_;
  const lengths len_;
  const std::vector<double> hLow_, hHigh_;
  const stageCallback& progress_;
  workerPool& crew_;
  std::vector<std::vector<double>> scratch_;  // one per thread, for the texture step
  std::vector<bandScratch> bands_;            // one per thread
  std::vector<segment> slots_;                // the look-ahead
  std::vector<sampleRange> written_;          // the windows repaired since the wave was analysed
  int64_t lastRepair_;
  int64_t repaired_ = 0;
};

}  // namespace

burstReading readBurst(channelSet channels, int rate, int64_t near, bool highBand) {
  const lengths len(rate);
  const int64_t n = static_cast<int64_t>(channels.front().size());
  const std::vector<double> hLow = bandPass(1200, 4500, rate, len.TAPS), hHigh = bandPass(4500, 9000, rate, len.TAPS);
  const int64_t J = len.PAD + (near - len.PAD) / len.SEG * len.SEG;
  segment s(channels, len, hLow, hHigh);
  s.begin(J, std::min(len.SEG, n - len.PAD - J));
  s.fillMid(0, s.midIndices().to);
  bandScratch scratch;
  // The attempt whose own samples hold the largest magnitude near `near`.
  const int64_t a = (near - J) / len.STEP;
  burstReading best;
  for (int64_t b = std::max<int64_t>(a - 1, 0); b <= std::min(a + 1, s.attempts() - 1); ++b) {
    const burstReading r = s.read(b, highBand, scratch);
    if (r.U > best.U) best = r;
  }
  return best;
}

int64_t repairBursts(channelSet& channels, int rate, const stageCallback& progress, workerPool* pool) {
  if (rate < 22000 || channels.size() > 2 || channels.empty()) return 0;
  if (static_cast<int64_t>(channels.front().size()) <= 2 * scaled(1600, rate)) return 0;  // no segment
  const stageCrew crew(pool);
  return burstRepair(channels, rate, progress, *crew).run();
}

}  // namespace kavrimot
