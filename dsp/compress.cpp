#include "dsp/compress.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "runtime/block_pipeline.h"
#include "kernels/elementary.h"
#include "kernels/elementary_wide.h"
#include "dsp/sidehp.h"
#include "dsp/spectrum.h"
#include "runtime/processor.h"

namespace kavrimot {
namespace {

constexpr double slopeAboveKnee = 0.33333333333333337;  // 1 − 1/1.5
constexpr double makeUpTarget = 0.19952623149688797;    // 10^(−0.7), −14 dBFS RMS
constexpr double makeUpCeiling = 8.0;
constexpr int64_t progressInterval = 16384;

// Samples handled together; a multiple of the progress interval.
constexpr int64_t blockSamples = 16 * progressInterval;
constexpr int64_t grain = 4096;
// Samples saturated, or given their gains, together: their tangents or
// powers stay in the first-level cache.
constexpr int64_t saturationRun = 256;
constexpr int64_t gainRun = 256;

// The recurrences of the compressor, as a set.
enum : unsigned { centringChain = 1, envelopeChain = 2, loudnessChain = 4, allChains = 7 };
// Up to this many threads the recurrences run as one task (see run()).
constexpr int fewThreads = 4;

// Below this envelope the level is under −21.01 dBFS: no reduction, and the
// logarithm and power need not be computed.
constexpr double quietEnvelope = 0.089;

// a when the condition holds, else b, by bit masks rather than a jump.
inline double choose(bool condition, double a, double b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(condition);
  return std::bit_cast<double>((std::bit_cast<uint64_t>(a) & mask) | (std::bit_cast<uint64_t>(b) & ~mask));
}

// The reduction in dB for an envelope of the given logarithm: both knee
// formulas and a choice between them, as the level crosses the knee at
// random.
double reductionAt(double log10Envelope) {
  const double level = 20.0 * log10Envelope;
  const double over = level + 18.0;
  const double knee = (over + 3.0) * (over + 3.0) * slopeAboveKnee / 12.0;
  return choose(over >= 3.0, over * slopeAboveKnee, choose(over > -3.0, knee, 0.0));
}

// The three recurrences of the compressor, each a step at a time with its
// state in locals: as members, every store to a sample array might change
// the state, and each step would wait for its own state to come back from
// memory. One thread runs them together, each on its own block, so that
// the processor overlaps their chains of dependent operations.

// Centres the bass: the side signal loses what lies below 150 Hz. begin()
// takes the first samples of a block of count, step(j) sample j + lead,
// finish() the last ones.
#if KAVRIMOT_X86_VECTORS
// The two sections run in the two lanes of a vector, the second two samples
// behind the first: the step that takes sample j + 2 through the first
// section takes sample j through the second, each lane with its section's
// own operations in their order. Both advance with one set of instructions,
// and the second's input, two steps old, is never what a step waits for.
struct bassCentring {
  static constexpr int64_t lead = 2;

  bassCentring(sideHighpass& first, sideHighpass& second, float* left, float* right)
      : first(first), second(second), left(left), right(right) {}

  void begin(int64_t count) {
    for (int64_t j = 0; j < std::min(lead, count); ++j) {
      const double l = left[j], r = right[j];
      mid[j] = (l + r) * 0.5;
      first((l - r) * 0.5);
    }
    const sideHighpass::parts f = first.save(), s = second.save();
    b0 = _mm_setr_pd(f.b0, s.b0);
    b1 = _mm_setr_pd(f.b1, s.b1);
    b2 = _mm_setr_pd(f.b2, s.b2);
    a1 = _mm_setr_pd(f.a1, s.a1);
    a2 = _mm_setr_pd(f.a2, s.a2);
    x1 = _mm_setr_pd(f.x1, s.x1);
    x2 = _mm_setr_pd(f.x2, s.x2);
    y1 = _mm_setr_pd(f.y1, s.y1);
    y2 = _mm_setr_pd(f.y2, s.y2);
  }

  void step(int64_t j) {
    const double l = left[j + lead], r = right[j + lead];
    // The first section's input, and the second's: the first's output of
    // two samples ago.
    const __m128d x = _mm_unpacklo_pd(_mm_set_sd((l - r) * 0.5), y2);
    // b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2, in that order
    const __m128d forward = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, x1)), _mm_mul_pd(b2, x2));
    const __m128d y = _mm_sub_pd(_mm_sub_pd(forward, _mm_mul_pd(a1, y1)), _mm_mul_pd(a2, y2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    put(j, mid[0], _mm_cvtsd_f64(_mm_unpackhi_pd(y, y)));
    mid[0] = mid[1];
    mid[1] = (l + r) * 0.5;
  }

  // The last samples through the second section; the state back into both.
  void finish(int64_t count) {
    const auto lane = [](__m128d v, int l) { return _mm_cvtsd_f64(l ? _mm_unpackhi_pd(v, v) : v); };
    first.resume(lane(x1, 0), lane(x2, 0), lane(y1, 0), lane(y2, 0));
    second.resume(lane(x1, 1), lane(x2, 1), lane(y1, 1), lane(y2, 1));
    const sideHighpass::parts f = first.save();
    if (count == 1) {
      put(0, mid[0], second(f.y1));
      return;
    }
    put(count - 2, mid[0], second(f.y2));
    put(count - 1, mid[1], second(f.y1));
  }

  void put(int64_t j, double m, double side) {
    left[j] = static_cast<float>(m + side);
    right[j] = static_cast<float>(m - side);
  }

  sideHighpass& first;
  sideHighpass& second;
  float* left;
  float* right;
  double mid[lead] = {};  // of the samples the second section takes next
  __m128d b0{}, b1{}, b2{}, a1{}, a2{}, x1{}, x2{}, y1{}, y2{};  // set by begin()
};
#else
struct bassCentring {
  static constexpr int64_t lead = 1;
  void begin(int64_t) { at(0); }
  void step(int64_t j) { at(j + lead); }
  void finish(int64_t) {}
  void at(int64_t j) {
    const double l = left[j];
    const double r = right[j];
    const double mid = (l + r) * 0.5;
    const double side = second(first((l - r) * 0.5));
    left[j] = static_cast<float>(mid + side);
    right[j] = static_cast<float>(mid - side);
  }

  sideHighpass& first;
  sideHighpass& second;
  float* left;
  float* right;
};
#endif

// The peak envelope, each step's value into out. Rising or falling follows
// the music and would defeat branch prediction, so both candidates are
// computed and one chosen by a mask. On x86 the mask stays in the vector
// registers: through the general ones, every step would wait for two moves
// between the register files.
#if KAVRIMOT_X86_VECTORS
struct envelopeFollower {
  envelopeFollower(double envelope, double attack, double release, const float* peak, double* out)
      : e(_mm_set_sd(envelope)),
        rise(_mm_set_sd(attack)),
        riseShare(_mm_set_sd(1.0 - attack)),
        fall(_mm_set_sd(release)),
        fallShare(_mm_set_sd(1.0 - release)),
        peak(peak),
        out(out) {}
  void step(int64_t j) {
    const __m128d p = _mm_set_sd(static_cast<double>(peak[j]));
    const __m128d rising = _mm_add_sd(_mm_mul_sd(e, rise), _mm_mul_sd(p, riseShare));
    const __m128d falling = _mm_add_sd(_mm_mul_sd(e, fall), _mm_mul_sd(p, fallShare));
    const __m128d up = _mm_cmpgt_sd(p, e);
    e = _mm_or_pd(_mm_and_pd(up, rising), _mm_andnot_pd(up, falling));
    out[j] = _mm_cvtsd_f64(e);
  }
  double envelope() const { return _mm_cvtsd_f64(e); }

  __m128d e, rise, riseShare, fall, fallShare;
  const float* peak;
  double* out;
};
#else
struct envelopeFollower {
  void step(int64_t j) {
    const double p = peak[j];
    const double rising = e * attack + p * (1.0 - attack);
    const double falling = e * release + p * (1.0 - release);
    e = choose(p > e, rising, falling);
    out[j] = e;
  }
  double envelope() const { return e; }

  double e, attack, release;
  const float* peak;
  double* out;
};
#endif

// The sum of squares of the output, in sample order.
struct loudnessSum {
  double sumSquares;
  const float* left;
  const float* right;  // none for mono
  void step(int64_t j) {
    const double l = left[j];
    sumSquares += l * l;
    if (right) {
      const double r = right[j];
      sumSquares += r * r;
    }
  }
};

// Steps [from, to) of every chain, interleaved.
template <class... Chain>
[[gnu::always_inline]] inline void together(int64_t from, int64_t to, Chain&... chains) {
  for (int64_t j = from; j < to; ++j) (chains.step(j), ...);
}

// The per-sample work in sample order is three recurrences: the side filters
// (F), the envelope (E) and the loudness sum (Q). Between them lie the
// normalisation (N), the saturation (S) and the gain computer (G), which
// depend on nothing but their own sample. The blocks go through the six steps
// as a block pipeline: while one thread filters block b, drives the envelope
// through block b − 2 and sums block b − 4, the crew normalises block b + 1,
// saturates block b − 1 and applies the gains of block b − 3.
class compressor {
 public:
  compressor(channelSet& channels, const std::vector<float>& windowSum, int rate, const progressCallback& progress,
             workerPool& crew)
      : x_(channels),
        windowSum_(windowSum),
        progress_(progress),
        n_(static_cast<int64_t>(windowSum.size())),
        rate_(rate),
        stereo_(channels.size() == 2),
        first_(rate),
        second_(rate),
        attack_(expOf(-1.0 / (0.02 * rate))),
        release_(expOf(-1.0 / (0.15 * rate))),
        crew_(crew) {
    const size_t size = static_cast<size_t>(std::min(blockSamples, n_));
    for (auto& p : peak_) p.resize(size);
    for (auto& g : gain_) g.resize(size);
  }

  // Returns the sum of squares of the output.
  double run() {
    using piece = const sampleBlock&;
    std::vector<pipelineStep> steps = {
        {-1, false, [&](piece k, int64_t begin, int64_t end, int) { normalise(k, begin, end); }},
        {1, false, [&](piece k, int64_t begin, int64_t end, int) { saturate(k, begin, end); }},
        {3, false, [&](piece k, int64_t begin, int64_t end, int) { applyGains(k, begin, end); }},
    };
    // On a few threads the recurrences run as one task, which overlaps their
    // chains; on more, each has its own thread, and a round takes only as
    // long as the longest of them.
    if (crew_.size() <= fewThreads) {
      steps.push_back({0, true, [&](piece k, int64_t, int64_t, int) { recurrences<allChains>(k.index); }, 4});
    } else {
      steps.push_back({0, true, [&](piece k, int64_t, int64_t, int) { recurrences<centringChain>(k.index); }});
      steps.push_back({2, true, [&](piece k, int64_t, int64_t, int) { recurrences<envelopeChain>(k.index + 2); }});
      steps.push_back({4, true, [&](piece k, int64_t, int64_t, int) { recurrences<loudnessChain>(k.index + 4); }});
    }
    runPipeline(crew_, n_, blockSamples, grain, steps, [&](int64_t) {
      for (const int percent : reports_) {
        if (crew_.stopped()) break;
        progress_(percent, stageDynamics);
      }
      reports_.clear();
    });
    return sumSquares_;
  }

 private:
  // Undoes the overlap-add's window sum.
  void normalise(const sampleBlock& k, int64_t begin, int64_t end) {
    for (auto& x : x_)
      for (int64_t i = k.start + begin; i < k.start + end; ++i)
        x[i] = static_cast<float>(static_cast<double>(x[i]) / std::max(static_cast<double>(windowSum_[i]), 1e-9));
  }

  // In round r: filters block r, drives the envelope through block r − 2 and
  // sums block r − 4, those of the three that `which` names, in one loop.
  // The others' state is neither read nor written: another thread may have it.
  template <unsigned which>
  void recurrences(int64_t r) {
    constexpr bool centring = which & centringChain, following = which & envelopeChain, summing = which & loudnessChain;
    constexpr sampleBlock none{-1, 0, 0};
    const sampleBlock filtered = centring ? block(r) : none;
    const sampleBlock followed = following ? block(r - 2) : none;
    const sampleBlock summed = summing ? block(r - 4) : none;
    // The filters' state stays in locals for the loop: as members, every
    // store to a sample array might change it.
    sideHighpass first = centring ? first_ : sideHighpass(rate_), second = centring ? second_ : sideHighpass(rate_);
    const bool centre = stereo_ && filtered.count > 0;
    const int64_t centred = centre ? std::max<int64_t>(0, filtered.count - bassCentring::lead) : 0;
    bassCentring bass(first, second, x_[0].data() + filtered.start, stereo_ ? x_[1].data() + filtered.start : nullptr);
    if (centre) bass.begin(filtered.count);
    const int slot = static_cast<int>(followed.index & 1);  // the block may lie before the first: index −1
    const double envelope = following ? envelope_ : 0.0;
#if KAVRIMOT_X86_VECTORS
    envelopeFollower follower(envelope, attack_, release_, peak_[slot].data(), gain_[slot].data());
#else
    envelopeFollower follower{envelope, attack_, release_, peak_[slot].data(), gain_[slot].data()};
#endif
    loudnessSum loudness{summing ? sumSquares_ : 0.0, x_[0].data() + summed.start,
                         stereo_ ? x_[1].data() + summed.start : nullptr};
    // Every block but the last is whole: the chains run together over the
    // samples all their blocks have, then each finishes alone.
    const int64_t common = std::min({centred, followed.count, summed.count});
    together(0, common, bass, follower, loudness);
    together(common, centred, bass);
    together(common, followed.count, follower);
    together(common, summed.count, loudness);
    if (centre) bass.finish(filtered.count);
    if constexpr (centring) {
      first_ = first;
      second_ = second;
    }
    if constexpr (following) envelope_ = follower.envelope();
    if constexpr (summing) {
      sumSquares_ = loudness.sumSquares;
      // The progress is reported from the caller's thread once the round is done.
      for (int64_t i = (summed.start + progressInterval - 1) / progressInterval * progressInterval;
           i < summed.start + summed.count; i += progressInterval)
        reports_.push_back(static_cast<int>(70 + 9 * i / n_));
    }
  }

  sampleBlock block(int64_t b) const { return pipelineBlock(b, n_, blockSamples); }

  // Saturates samples [begin, end) of the block; the detector sees the loudest
  // channel after it. The tangents are taken a run at a time, so that they
  // can go four at once.
  void saturate(const sampleBlock& k, int64_t begin, int64_t end) {
    float* const peak = peak_[k.index % 2].data();
    std::fill(peak + begin, peak + end, 0.0f);
    for (auto& x : x_) {
      float* const samples = x.data() + k.start;
      for (int64_t run = begin; run < end; run += saturationRun) {
        const int64_t count = std::min(saturationRun, end - run);
        double tangent[saturationRun];
        for (int64_t i = 0; i < count; ++i) tangent[i] = 1.3 * static_cast<double>(samples[run + i]);
        tanhOfEach(tangent, tangent, count);
        for (int64_t i = 0; i < count; ++i) {
          const double v = samples[run + i];
          const float y = static_cast<float>(0.94 * v + 0.06 * tangent[i] / 1.3);
          samples[run + i] = y;
          peak[run + i] = std::max(peak[run + i], std::fabs(y));
        }
      }
    }
  }

  // Turns the envelopes of samples [begin, end) of the block into gains, a
  // run at a time, so that the logarithms and powers can go four at once.
  void computeGains(double* gain, int64_t begin, int64_t end) {
    for (int64_t run = begin; run < end; run += gainRun) {
      double* const g = gain + run;
      const int64_t count = std::min(gainRun, end - run);
      if (std::all_of(g, g + count, [](double e) { return e < quietEnvelope; })) {
        std::fill(g, g + count, 1.0);
        continue;
      }
      double power[gainRun];
      for (int64_t i = 0; i < count; ++i) power[i] = std::max(g[i], 1e-12);
      log10OfEach(power, power, count);
      for (int64_t i = 0; i < count; ++i) power[i] = -reductionAt(power[i]) / 20.0;
      exp10OfEach(power, power, count);
      for (int64_t i = 0; i < count; ++i) g[i] = g[i] < quietEnvelope ? 1.0 : power[i];
    }
  }

  // One gain for all channels of a sample (linked stereo).
  void applyGains(const sampleBlock& k, int64_t begin, int64_t end) {
    std::vector<double>& gain = gain_[k.index % 2];
    computeGains(gain.data(), begin, end);
    for (auto& x : x_)
      for (int64_t j = begin; j < end; ++j)
        x[k.start + j] = static_cast<float>(static_cast<double>(x[k.start + j]) * gain[j]);
  }

  channelSet& x_;
  const std::vector<float>& windowSum_;
  const progressCallback& progress_;
  const int64_t n_;
  const int rate_;
  const bool stereo_;
  sideHighpass first_;
  sideHighpass second_;
  const double attack_;
  const double release_;
  double envelope_ = 0.0;
  double sumSquares_ = 0.0;
  std::vector<float> peak_[2];   // blocks alternate between the two
  std::vector<double> gain_[2];  // the envelope, then the gain, of a block
  std::vector<int> reports_;     // progress found by the loudness sum
  workerPool& crew_;
};

}  // namespace

double compressorReduction(double envelope) { return reductionAt(log10Of(std::max(envelope, 1e-12))); }

double compress(channelSet& channels, const std::vector<float>& windowSum, int rate, const progressCallback& progress,
                workerPool* pool) {
  const stageCrew crew(pool);
  const int64_t n = static_cast<int64_t>(windowSum.size());
  const double sumSquares = compressor(channels, windowSum, rate, progress, *crew).run();
  if (n == 0) return 1.0;  // nothing to measure
  const double rms = std::sqrt(sumSquares / static_cast<double>(n) / static_cast<double>(channels.size()));
  if (rms <= 1e-9) return 1.0;
  return std::min(makeUpTarget / rms, makeUpCeiling);
}

}  // namespace kavrimot
