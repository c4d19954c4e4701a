#include "dsp/declick.h"
#include "dsp/declick_internal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/ar.h"
#include "dsp/clipping.h"
#include "runtime/processor.h"
#include "kernels/restoration_kernels.h"
#include "kernels/select.h"
#include "runtime/workers.h"

namespace kavrimot {

namespace {

constexpr int64_t blockLength = 2048;
constexpr int64_t fitMargin = 256;
constexpr int64_t guard = arOrder;
constexpr int64_t wordsPerBlock = blockLength / 64;

// A sample is a click candidate where both predictions miss it by more than
// clickFactor times the block's error spread: its upper middle error over
// madScale (the median of |N(0, 1)|), never below leastSpread. Runs of
// candidates up to longestClick seconds are repaired.
constexpr double clickFactor = 10.0;
constexpr double madScale = 0.67448975;
constexpr double leastSpread = 1e-5;
constexpr double longestClick = 0.0008;

// One thread's working data, sized for a whole block.
struct blockBuffers {
  std::vector<double> widened = std::vector<double>(blockLength + 2 * fitMargin);
  std::vector<double> forward = std::vector<double>(blockLength);
  std::vector<double> backward = std::vector<double>(blockLength);
  std::vector<double> errors = std::vector<double>(blockLength / 2);
  std::vector<uint64_t> missBits = std::vector<uint64_t>(wordsPerBlock);
};

// What examining one block found: its peak, and its runs of samples that miss
// both predictions, before the protection of clipped plateaus.
struct blockFindings {
  double peak = 0.0;
  std::vector<sampleSpan> misses;
};

// Sets the flags of the misses among samples [from, len) of a block, one at
// a time: bit q % 64 of word q / 64 for sample q, where both errors pass the
// threshold (max(F, B) > t and min(F, B) > half of it).
void flagMisses(const double* v, const double* f, const double* b, int64_t from, int64_t len, double t,
                uint64_t* bits) {
  const double half = 0.5 * t;
  for (int64_t q = from; q < len; ++q) {
    const double fq = std::fabs(v[q] - f[q]), bq = std::fabs(v[q] - b[q]);
    const double hi = std::max(fq, bq), lo = std::min(fq, bq);
    if (hi > t && lo > half) bits[q / 64] |= uint64_t{1} << (q % 64);
  }
}

// The flags of misses for a whole block.
void missesPlain(const double* v, const double* f, const double* b, int64_t len, double t, uint64_t* bits) {
  std::fill(bits, bits + wordsPerBlock, 0);
  flagMisses(v, f, b, 0, len, t, bits);
}

#if KAVRIMOT_X86_VECTORS
// The same four samples at a time. max(F, B) is maxpd(B, F) and min(F, B)
// minpd(B, F), which pick the same operand as std::max and std::min in every
// case, not a number included.
[[gnu::target("avx")]] void missesWide(const double* v, const double* f, const double* b, int64_t len, double t,
                                       uint64_t* bits) {
  std::fill(bits, bits + wordsPerBlock, 0);
  const __m256d sign = _mm256_set1_pd(-0.0), high = _mm256_set1_pd(t), low = _mm256_set1_pd(0.5 * t);
  int64_t q = 0;
  for (; q + 4 <= len; q += 4) {
    const __m256d x = _mm256_loadu_pd(v + q);
    const __m256d fq = _mm256_andnot_pd(sign, _mm256_sub_pd(x, _mm256_loadu_pd(f + q)));
    const __m256d bq = _mm256_andnot_pd(sign, _mm256_sub_pd(x, _mm256_loadu_pd(b + q)));
    const __m256d hit = _mm256_and_pd(_mm256_cmp_pd(_mm256_max_pd(bq, fq), high, _CMP_GT_OQ),
                                      _mm256_cmp_pd(_mm256_min_pd(bq, fq), low, _CMP_GT_OQ));
    bits[q / 64] |= static_cast<uint64_t>(_mm256_movemask_pd(hit)) << (q % 64);
  }
  flagMisses(v, f, b, q, len, t, bits);
}

const auto misses = processorHasAvx() ? missesWide : missesPlain;
#else
const auto misses = missesPlain;
#endif

// How many of e[0 … count) lie below c, or -1 when one is not a number.
int64_t belowPlain(const double* e, int64_t count, double c) {
  int64_t below = 0;
  bool unordered = false;
  for (int64_t i = 0; i < count; ++i) {
    below += e[i] < c;
    unordered |= e[i] != e[i];
  }
  return unordered ? -1 : below;
}

#if KAVRIMOT_X86_VECTORS
// The same four values at a time.
[[gnu::target("avx")]] int64_t belowWide(const double* e, int64_t count, double c) {
  const __m256d bound = _mm256_set1_pd(c);
  int64_t below = 0;
  int unordered = 0;
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d v = _mm256_loadu_pd(e + i);
    below += std::popcount(static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(v, bound, _CMP_LT_OQ))));
    unordered |= _mm256_movemask_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q));
  }
  const int64_t rest = belowPlain(e + i, count - i, c);
  return unordered || rest < 0 ? -1 : below + rest;
}

const auto below = processorHasAvx() ? belowWide : belowPlain;
#else
const auto below = belowPlain;
#endif

// The threshold of a block whose upper middle error is `middle`. It never
// falls as `middle` rises: each step rounds monotonically.
double thresholdFor(double middle) { return clickFactor * std::max(leastSpread, middle / madScale); }

// A value no larger than the upper middle (the (count / 2)-th smallest) of
// errors[0 … count), found cheaply: three quarters of a sample's middle,
// kept when no more than count / 2 errors lie below it; else 0.
double middleFloor(const double* errors, int64_t count) {
  constexpr int64_t sampled = 32;
  if (count < 2 * sampled) return 0.0;
  double sample[sampled];
  for (int64_t i = 0; i < sampled; ++i) sample[i] = errors[i * count / sampled];
  const double guess = 0.75 * kthSmallest(sample, sampled, sampled / 2);
  const int64_t under = below(errors, count, guess);
  return under >= 0 && under <= count / 2 ? guess : 0.0;
}

// The runs of set bits, as samples from s on. Clicks are rare: a clear word
// is passed over at once.
void appendRuns(const uint64_t* bits, int64_t len, int64_t s, std::vector<sampleSpan>& runs) {
  const auto set = [&](int64_t q) { return q < len && (bits[q / 64] >> (q % 64) & 1); };
  int64_t q = 0;
  while (q < len) {
    const uint64_t rest = bits[q / 64] >> (q % 64);
    if (rest == 0) {
      q = (q / 64 + 1) * 64;
      continue;
    }
    q += std::countr_zero(rest);
    int64_t g = q + 1;
    while (set(g)) ++g;
    runs.push_back({s + q, s + g});
    q = g;
  }
}

// Examines block [s, e): its peak, and unless the block's model cannot be
// fitted (then it returns false), the samples that both predictions miss by
// far more than the block's typical error. The fit span is widened once, for
// the fit and for the predictions. Each prediction sums its 24 terms in order
// of l, as a loop per sample would; neighbouring samples share vector
// registers.
bool examineBlock(const std::vector<float>& x, int64_t s, int64_t e, blockBuffers& buf, blockFindings& found) {
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t fitStart = std::max<int64_t>(0, s - fitMargin), fitEnd = std::min(n, e + fitMargin);
  double* w = buf.widened.data();
  widenSamples(x.data() + fitStart, fitEnd - fitStart, w);
  found.peak = peakOf(x.data(), s, e);  // x is in the cache now
  const arModel model = fitWidened(w, fitEnd - fitStart);
  if (!model.ok) return false;

  const int64_t len = e - s;
  const double* xd = w + (s - arOrder - fitStart);  // xd[i] is x[s - 24 + i]
  double* f = buf.forward.data();
  double* b = buf.backward.data();
  bestKernels().predictions(model.a.data(), arOrder, xd, len, f, b);
  // Every fourth sample's two errors.
  int64_t count = 0;
  for (int64_t q = 0; q < len; q += 4) {
    const double v = xd[arOrder + q];
    buf.errors[count++] = std::fabs(v - f[q]);
    buf.errors[count++] = std::fabs(v - b[q]);
  }
  // Most blocks have no click. A sample flagged at the block's threshold is
  // flagged at any lower one too, and the threshold of a floor under the
  // middle error is no higher than the block's: when nothing is flagged
  // there, nothing would be at the block's own, and the middle is not
  // needed. Otherwise the upper middle value; selecting it gives the same
  // value a full sort would.
  uint64_t* bits = buf.missBits.data();
  misses(xd + arOrder, f, b, len, thresholdFor(middleFloor(buf.errors.data(), count)), bits);
  if (std::all_of(bits, bits + wordsPerBlock, [](uint64_t word) { return word == 0; })) return true;
  const double middle = kthSmallest(buf.errors.data(), count, count / 2);
  misses(xd + arOrder, f, b, len, thresholdFor(middle), bits);
  appendRuns(bits, len, s, found.misses);
  return true;
}

// The runs of all blocks as maximal runs: a run that ends where the next
// block's first run begins goes on in it.
std::vector<sampleSpan> joinedRuns(const std::vector<blockFindings>& blocks) {
  std::vector<sampleSpan> runs;
  for (const blockFindings& block : blocks)
    for (const sampleSpan& r : block.misses) {
      if (!runs.empty() && runs.back().end == r.start) {
        runs.back().end = r.end;
        continue;
      }
      runs.push_back(r);
    }
  return runs;
}

// Interpolates the clicks of one run of misses: the run without its protected
// samples falls into maximal runs of flagged samples, and each of them up to
// `longest` long is a click.
void repairRun(const std::vector<float>& x, std::vector<float>& y, const plateauRules& rules, sampleSpan run,
               int64_t longest) {
  std::vector<sampleSpan> shielded;  // in order, by start and by end alike
  if (rules.protects()) {
    const sampleSpan window = rules.plateauWindow(run.start, run.end);
    protectedStretches(x, rules, window.start, window.end, shielded);
  }
  const auto repair = [&](int64_t start, int64_t end) {
    if (end > start && end - start <= longest) interpolateClick(x, y, start, end);
  };
  int64_t from = run.start;
  for (const sampleSpan& p : shielded) {
    if (p.end <= from) continue;
    if (p.start >= run.end) break;
    repair(from, std::min(p.start, run.end));
    from = std::max(from, p.end);
  }
  repair(from, run.end);
}

}  // namespace

double middleErrorFloor(const double* errors, int64_t count) { return middleFloor(errors, count); }

std::vector<belowLoop> belowLoops() {
#if KAVRIMOT_X86_VECTORS
  if (processorHasAvx()) return {belowPlain, belowWide};
#endif
  return {belowPlain};
}

std::vector<missLoop> missLoops() {
#if KAVRIMOT_X86_VECTORS
  if (processorHasAvx()) return {missesPlain, missesWide};
#endif
  return {missesPlain};
}

std::vector<float> declick(const std::vector<float>& x, int rate, const stageCallback& progress, workerPool* pool) {
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t limit = n - guard;
  if (limit <= guard) return x;
  const stageCrew crew(pool);

  const int64_t blocks = (limit - guard + blockLength - 1) / blockLength;
  const auto blockEnd = [&](int64_t i) { return std::min(guard + (i + 1) * blockLength, limit); };
  // 0 not yet examined, 1 fitted, 2 passed over; written once by the thread
  // that examined the block, read by the caller to report progress in order.
  std::vector<std::atomic<uint8_t>> status(blocks);
  for (auto& st : status) st.store(0, std::memory_order_relaxed);
  int64_t reported = 0;
  const auto report = [&] {
    for (; reported < blocks && !crew->stopped(); ++reported) {  // once stopped, nothing more is reported
      const uint8_t st = status[reported].load(std::memory_order_acquire);
      if (st == 0) break;
      if (st == 1 && progress) progress(static_cast<double>(blockEnd(reported)) / static_cast<double>(n));
    }
  };

  // Detection: every block on its own; beside them, the output starts as a
  // copy of the input.
  std::vector<float> y;
  std::vector<blockBuffers> buffers(crew->size());
  std::vector<blockFindings> findings(static_cast<size_t>(blocks));
  crew->run(
      1 + blocks,
      [&](int64_t task, int w) {
        if (task == 0) {
          y = x;
          return;
        }
        const int64_t i = task - 1;
        const bool fitted = examineBlock(x, guard + i * blockLength, blockEnd(i), buffers[w], findings[i]);
        status[i].store(fitted ? 1 : 2, std::memory_order_release);
      },
      report);
  if (crew->stopped()) return y;
  report();

  // The clipped plateaus are looked for only around the misses; the channel's
  // peak, which tells what a plateau is, comes from the blocks and the guards.
  const std::vector<sampleSpan> runs = joinedRuns(findings);
  if (runs.empty()) return y;
  double peak = std::max(peakOf(x.data(), 0, guard), peakOf(x.data(), limit, n));
  for (const blockFindings& block : findings) peak = std::max(peak, block.peak);
  const plateauRules rules(peak, rate);

  // Interpolation: every click reads only x and writes only its own samples
  // of y, so the clicks are repaired side by side.
  const int64_t longest = std::max<int64_t>(1, static_cast<int64_t>(std::round(longestClick * rate)));
  crew->runBlocks(static_cast<int64_t>(runs.size()), 4, [&](int64_t begin, int64_t end, int) {
    for (int64_t r = begin; r < end; ++r) repairRun(x, y, rules, runs[r], longest);
  });
  return y;
}

}  // namespace kavrimot
