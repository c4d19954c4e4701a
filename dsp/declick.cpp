#include "dsp/declick.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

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
  std::vector<double> widened = std::vector<double>(blockLength + 2 * arOrder);
  std::vector<double> forward = std::vector<double>(blockLength);
  std::vector<double> backward = std::vector<double>(blockLength);
  std::vector<double> errors = std::vector<double>(blockLength / 2);
};

// Flags the clicks of block [s, e). Returns false, flagging nothing, when the
// block's model cannot be fitted. Each prediction sums its 24 terms in order
// of l, as a loop per sample would; neighbouring samples share vector
// registers.
bool examineBlock(const std::vector<float>& x, const std::vector<uint8_t>& protect, int64_t s, int64_t e,
                  blockBuffers& buf, std::vector<uint8_t>& clicks) {
  const int64_t n = static_cast<int64_t>(x.size());
  const sampleSpan fitSpan[1] = {{std::max<int64_t>(0, s - fitMargin), std::min(n, e + fitMargin)}};
  const arModel model = fitAR(x, fitSpan);
  if (!model.ok) return false;

  const int64_t len = e - s;
  double* xd = buf.widened.data();  // xd[i] is x[s - 24 + i]
  for (int64_t i = 0; i < len + 2 * arOrder; ++i) xd[i] = x[s - arOrder + i];
  double* f = buf.forward.data();
  double* b = buf.backward.data();
  bestKernels().predictions(model.a.data(), arOrder, xd, len, f, b);
  int64_t count = 0;
  for (int64_t q = 0; q < len; ++q) {
    const double v = xd[arOrder + q];
    f[q] = std::fabs(v - f[q]);
    b[q] = std::fabs(v - b[q]);
    if (q % 4 == 0) {
      buf.errors[count++] = f[q];
      buf.errors[count++] = b[q];
    }
  }
  // The upper middle value; selecting it gives the same value a full sort would.
  const double middle = kthSmallest(buf.errors.data(), count, count / 2);
  const double sigma = std::max(1e-5, middle / 0.67448975);
  const double threshold = 10.0 * sigma;
  for (int64_t q = 0; q < len; ++q) {
    const double hi = std::max(f[q], b[q]);
    const double lo = std::min(f[q], b[q]);
    clicks[s + q] = !protect[s + q] && hi > threshold && lo > 0.5 * threshold;
  }
  return true;
}

// The runs of flagged samples from `guard` on, each at most `longest` long:
// maximal runs, found across block boundaries; longer runs are passed over.
std::vector<sampleSpan> clickRuns(const std::vector<uint8_t>& clicks, int64_t limit, int64_t longest) {
  const int64_t n = static_cast<int64_t>(clicks.size());
  std::vector<sampleSpan> runs;
  int64_t j = guard;
  while (j < limit) {
    if (!clicks[j]) {
      ++j;
      continue;
    }
    int64_t g = j;
    while (g + 1 < n && clicks[g + 1]) ++g;
    if (g - j + 1 <= longest) runs.push_back({j, g + 1});
    j = g + 1;
  }
  return runs;
}

}  // namespace

std::vector<float> declick(const std::vector<float>& x, int rate, const stageCallback& progress, workerPool* pool) {
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t limit = n - guard;
  if (limit <= guard) return x;
  const stageCrew crew(pool);

  const std::vector<uint8_t> protect = protectedClipping(x, rate, &*crew);
  std::vector<uint8_t> clicks(x.size(), 0);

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
  crew->run(
      1 + blocks,
      [&](int64_t task, int w) {
        if (task == 0) {
          y = x;
          return;
        }
        const int64_t i = task - 1;
        const int64_t s = guard + i * blockLength;
        const bool fitted = examineBlock(x, protect, s, blockEnd(i), buffers[w], clicks);
        status[i].store(fitted ? 1 : 2, std::memory_order_release);
      },
      report);
  if (crew->stopped()) return y;
  report();

  // Interpolation: every click reads only x and writes only its own samples
  // of y, so the clicks are repaired side by side.
  const int64_t longest = std::max<int64_t>(1, static_cast<int64_t>(std::round(0.0008 * rate)));
  const std::vector<sampleSpan> runs = clickRuns(clicks, limit, longest);
  crew->runBlocks(static_cast<int64_t>(runs.size()), 4, [&](int64_t begin, int64_t end, int) {
    for (int64_t r = begin; r < end; ++r) interpolateClick(x, y, runs[r].start, runs[r].end);
  });
  return y;
}

}  // namespace kavrimot
