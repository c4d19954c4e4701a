#include "dsp/declick.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/ar.h"
#include "dsp/clipping.h"
#include "dsp/restoration_kernels.h"
#include "dsp/select.h"
#include "dsp/workers.h"

namespace kavrimot {

namespace {

constexpr int64_t blockLength = 2048;
constexpr int64_t fitMargin = 256;
constexpr int64_t guard = arOrder;

// One thread's working data, sized for a whole block.
struct blockBuffers {
  std::vector<double> widened = std::vector<double>(blockLength + 2 * fitMargin);
  std::vector<double> forward = std::vector<double>(blockLength);
  std::vector<double> backward = std::vector<double>(blockLength);
  std::vector<double> errors = std::vector<double>(blockLength / 2);
  std::vector<double> scratch = std::vector<double>(blockLength / 2);
  std::vector<uint8_t> flags = std::vector<uint8_t>(blockLength);
};

// What examining one block found: its peak, and its runs of samples that miss
// both predictions, before the protection of clipped plateaus.
struct blockFindings {
  double peak = 0.0;
  std::vector<sampleSpan> misses;
};

// The runs of nonzero flags[0 … len), as samples from s on. Clicks are rare:
// eight clear flags are passed over at once.
void appendRuns(const uint8_t* flags, int64_t len, int64_t s, std::vector<sampleSpan>& runs) {
  int64_t q = 0;
  while (q < len) {
    uint64_t eight = 1;
    if (q + 8 <= len) std::memcpy(&eight, flags + q, 8);
    if (eight == 0) {
      q += 8;
      continue;
    }
    if (!flags[q]) {
      ++q;
      continue;
    }
    int64_t g = q + 1;
    while (g < len && flags[g]) ++g;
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
  found.peak = peakOf(x.data(), s, e);
  const int64_t fitStart = std::max<int64_t>(0, s - fitMargin), fitEnd = std::min(n, e + fitMargin);
  double* w = buf.widened.data();
  widenSamples(x.data() + fitStart, fitEnd - fitStart, w);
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
  // The upper middle value; selecting it gives the same value a full sort would.
  const double middle = kthSmallest(buf.errors.data(), buf.scratch.data(), count, count / 2);
  const double sigma = std::max(1e-5, middle / 0.67448975);
  const double threshold = 10.0 * sigma;
  const double half = 0.5 * threshold;
  uint8_t* flags = buf.flags.data();
  for (int64_t q = 0; q < len; ++q) {
    const double v = xd[arOrder + q];
    const double fq = std::fabs(v - f[q]), bq = std::fabs(v - b[q]);
    const double hi = std::max(fq, bq), lo = std::min(fq, bq);
    flags[q] = static_cast<uint8_t>((hi > threshold) & (lo > half));
  }
  appendRuns(flags, len, s, found.misses);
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
  const int64_t longest = std::max<int64_t>(1, static_cast<int64_t>(std::round(0.0008 * rate)));
  crew->runBlocks(static_cast<int64_t>(runs.size()), 4, [&](int64_t begin, int64_t end, int) {
    for (int64_t r = begin; r < end; ++r) repairRun(x, y, rules, runs[r], longest);
  });
  return y;
}

}  // namespace kavrimot
