/*
 * Removes two kinds of damage from audio samples. Single clicks are found as samples that a
 * 24th-order linear predictor misses both forwards and backwards, and are filled by predicting
 * into the gap from each side. Wider bursts are found as isolated peaks in two frequency bands and
 * refilled by least squares, with weights learned from windows on both sides. The click path reads
 * its input throughout and writes to a copy, while the burst path edits the channels in place, so
 * its later segments see earlier repairs.
 */
#include "dsp/oracle/restoration_oracle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/clipping.h"
#include "kernels/elementary.h"

namespace kavrimot::oracle {

namespace {
double wide(float v) { return static_cast<double>(v); }
// Scales a length given in samples at 48 kHz to this rate, to the nearest sample: 32 becomes 29 at
// 44100 Hz.
int64_t R(double v, int rate) { return static_cast<int64_t>(std::round(v * rate / 48000.0)); }
}  // namespace

// Fits the predictor x[t] ≈ sum of a[m] * x[t - 1 - m] by the Levinson-Durbin recursion. Lags are
// summed inside each span, so no product reaches across the gap between two spans. Too little
// material or near silence returns with ok not set here, and callers must test it.
arModel fitAR(const std::vector<float>& x, const std::vector<sampleSpan>& spans) {
  double r[25] = {};
  for (int l = 0; l <= 24; ++l)
    for (const sampleSpan& s : spans)
      for (int64_t j = s.start + l; j <= s.end - 1; ++j) r[l] += wide(x[j]) * wide(x[j - l]);
  int64_t N = 0;
  for (const sampleSpan& s : spans) N += std::max<int64_t>(0, (s.end - s.start) - 24);
  arModel out;
  if (N < 48) return out;
  if (r[0] < 1e-16) return out;
  // Lifting lag zero by 0.01 % acts like a faint noise floor and keeps the recursion well
  // conditioned on nearly pure tones.
  r[0] = 1.0001 * r[0];
  double E = r[0];
  double a[24] = {};
  for (int i = 0; i <= 23; ++i) {
    double acc = r[i + 1];
    for (int j = 0; j <= i - 1; ++j) acc -= a[j] * r[i - j];
    double k = acc / std::max(E, 1e-20);
    // With |k| held to 0.98 the error E keeps at least 1 - 0.9604 = 0.0396 of itself at each step,
    // so it stays positive and the predictor stable.
    if (k > 0.98) k = 0.98;
    if (k < -0.98) k = -0.98;
    double prev[24];
    std::copy(a, a + 24, prev);
    a[i] = k;
    // The update needs the previous order's coefficients from both ends, hence the copy in prev.
    for (int j = 0; j <= i - 1; ++j) a[j] = prev[j] - k * prev[i - 1 - j];
    E = E * (1 - k * k);
  }
  std::copy(a, a + 24, out.a.begin());
  out.ok = true;
  return out;
}

// Fills [start, end) of y from the samples of x around it. Whenever a test fails it returns before
// the first write, leaving y as it was.
void interpolateClick(const std::vector<float>& x, std::vector<float>& y, int64_t start, int64_t end) {
  const int64_t n = static_cast<int64_t>(x.size());
  if (start < 24 || end + 24 > n) return;
  const sampleSpan left{std::max<int64_t>(0, start - 256), start};
  const sampleSpan right{end, std::min(n, end + 256)};
  const arModel fit = fitAR(x, {left, right});
  if (!fit.ok) return;
  const int64_t G = end - start;
  double P = 0;
  for (int64_t t = left.start; t < left.end; ++t) P = std::max(P, std::fabs(wide(x[t])));
  for (int64_t t = right.start; t < right.end; ++t) P = std::max(P, std::fabs(wide(x[t])));
  P = std::max(P, 1e-4);
  std::vector<double> f(G + 24), b(G + 24);
  // Both histories end with the sample next to the gap: f[23] is x[start - 1] and b[23] is x[end].
  // The backward run is therefore stored in reverse time.
  for (int k = 0; k <= 23; ++k) {
    f[k] = wide(x[start - 24 + k]);
    b[k] = wide(x[end + 23 - k]);
  }
  for (int64_t l = 0; l <= G - 1; ++l) {
    double sf = 0, sb = 0;
    for (int m = 0; m <= 23; ++m) sf += fit.a[m] * f[23 + l - m];
    for (int m = 0; m <= 23; ++m) sb += fit.a[m] * b[23 + l - m];
    f[24 + l] = sf;
    b[24 + l] = sb;
    if (std::isnan(f[24 + l] + b[24 + l])) return;
    // A prediction beyond twice the loudest neighbouring sample counts as run away, and the whole
    // repair is dropped.
    if (std::max(std::fabs(f[24 + l]), std::fabs(b[24 + l])) > 2 * P) return;
  }
  std::vector<float> z(G);
  for (int64_t m = 0; m <= G - 1; ++m) {
    // A raised-cosine crossfade trusts the nearer side more: for G = 3 the weights w are about
    // 0.15, 0.5 and 0.85. The index G - 1 - m turns the backward run round again.
    const double w = (1 - cosOf(std::numbers::pi * (m + 1) / (G + 1))) / 2;
    z[m] = static_cast<float>((1 - w) * f[24 + m] + w * b[24 + G - 1 - m]);
  }
  bool differs = false;
  for (int64_t m = 0; m <= G - 1; ++m)
    if (std::fabs(wide(z[m]) - wide(x[start + m])) > 1e-7) differs = true;
  if (!differs) return;
  for (int64_t m = 0; m <= G - 1; ++m) y[start + m] = z[m];
}

// Marks clicks block by block, then repairs the marked runs. Staying 24 samples from either end
// keeps both predictions inside x.
std::vector<float> declick(const std::vector<float>& x, int rate, const stageCallback& progress) {
  const int64_t n = static_cast<int64_t>(x.size());
  const std::vector<uint8_t> protect = protectedClipping(x, rate);
  std::vector<bool> clicks(n, false);
  std::vector<float> y = x;
  const int64_t limit = n - 24;
  std::vector<double> F(2048), B(2048);
  std::vector<double> list;
  for (int64_t s = 24; s < limit; s += 2048) {
    const int64_t e = std::min(s + 2048, limit);
    const arModel fit = fitAR(x, {{std::max<int64_t>(0, s - 256), std::min(n, e + 256)}});
    if (!fit.ok) continue;
    list.clear();
    for (int64_t j = s; j <= e - 1; ++j) {
      double pf = 0, pb = 0;
      for (int l = 0; l <= 23; ++l) pf += fit.a[l] * wide(x[j - 1 - l]);
      for (int l = 0; l <= 23; ++l) pb += fit.a[l] * wide(x[j + 1 + l]);
      F[j - s] = std::fabs(wide(x[j]) - pf);
      B[j - s] = std::fabs(wide(x[j]) - pb);
      // Every fourth position gives both its errors, so a full block sorts 1024 values instead of
      // 4096.
      if ((j - s) % 4 == 0) {
        list.push_back(F[j - s]);
        list.push_back(B[j - s]);
      }
    }
    std::sort(list.begin(), list.end());
    const double m = list[list.size() / 2];
    // The median absolute error of a normal distribution is 0.67448975 sigma. Using the median
    // keeps the clicks themselves from raising the threshold much.
    const double sigma = std::max(1e-5, m / 0.67448975);
    const double T = 10 * sigma;
    for (int64_t j = s; j <= e - 1; ++j) {
      const double f = F[j - s], b = B[j - s];
      // One direction must miss by over 10 sigma and the other by over 5. Just after a click the
      // forward prediction fails because of its history, while the backward one can still fit.
      clicks[j] = !protect[j] && std::max(f, b) > T && std::min(f, b) > 0.5 * T;
    }
    progress(static_cast<double>(e) / static_cast<double>(n));
  }
  // The longest run repaired is 0.8 ms, 35 samples at 44100 Hz; longer runs are left alone.
  const int64_t L = std::max<int64_t>(1, static_cast<int64_t>(std::round(0.0008 * rate)));
  int64_t j = 24;
  while (j < limit) {
    if (!clicks[j]) {
      ++j;
      continue;
    }
    int64_t g = j;
    while (g + 1 < n && clicks[g + 1]) ++g;
    if (g - j + 1 <= L) interpolateClick(x, y, j, g + 1);
    j = g + 1;
  }
  return y;
}

// Estimates the 2 * X samples around c from C samples on each side. Training windows lie between
// RG and PAD from c, so the damage stays out of the statistics. The caller must provide v from c -
// PAD to c + PAD inclusive, and F must not be negative.
std::vector<double> restoreGap(const std::vector<double>& v, int64_t c, int64_t X, int64_t C, int64_t PAD,
                               int64_t RG, bool texture) {
  const int64_t G = 2 * X, W = 2 * C + 2 * X, F = PAD - RG - W;
  // Maps context index j to its place in a window, jumping over the gap that starts at C.
  auto o = [&](int64_t j) { return j < C ? j : j + G; };
  std::vector<double> Q(W * W, 0.0);
  for (int64_t t0 : {c - PAD, c + RG}) {
    for (int64_t k = 0; k < W; ++k) {
      double sigma = 0;
      for (int64_t t = t0; t <= t0 + F; ++t) sigma += v[t] * v[t + k];
      for (int64_t a = 0; a <= W - k - 1; ++a) {
        Q[a * W + a + k] += sigma;
        // Moving one step down a diagonal shifts the sum by one sample: add the product entering,
        // drop the one leaving. This avoids summing all F + 1 windows for each entry.
        sigma += v[t0 + F + 1 + a] * v[t0 + F + 1 + a + k] - v[t0 + a] * v[t0 + a + k];
      }
    }
  }
  auto q = [&](int64_t a, int64_t b) { return Q[std::min(a, b) * W + std::max(a, b)]; };
  const int64_t N = 2 * C;
  std::vector<double> L(N * N, 0.0), B(N * G, 0.0);
  for (int64_t j = 0; j < N; ++j) {
    for (int64_t k = 0; k <= j; ++k) {
      double s = q(o(j), o(k));
      for (int64_t l = 0; l <= k - 1; ++l) s -= L[j * N + l] * L[k * N + l];
      // The small term on the diagonal keeps the root real when the context samples are nearly
      // dependent, as in silence or a steady tone.
      if (k == j)
        L[j * N + j] = std::sqrt(s + 1e-5);
      else
        L[j * N + k] = s / L[k * N + k];
    }
    for (int64_t m = 0; m < G; ++m) {
      double s = q(o(j), C + m);
      for (int64_t l = 0; l <= j - 1; ++l) s -= L[j * N + l] * B[l * G + m];
      B[j * G + m] = s / L[j * N + j];
    }
  }
  // Back substitution with the transpose of L turns B into the weights: B[j * G + m] is the share
  // of context sample j in gap sample m.
  for (int64_t j = N - 1; j >= 0; --j) {
    for (int64_t m = 0; m < G; ++m) {
      double s = B[j * G + m];
      for (int64_t l = j + 1; l <= N - 1; ++l) s -= L[l * N + j] * B[l * G + m];
      B[j * G + m] = s / L[j * N + j];
    }
  }
  std::vector<double> est(G);
  for (int64_t m = 0; m < G; ++m) {
    double s = 0;
    for (int64_t j = 0; j < N; ++j) s += B[j * G + m] * v[c - X - C + o(j)];
    est[m] = s;
  }
  if (!texture) return est;
  auto residual = [&](int64_t t) {
    std::vector<double> d(G);
    for (int64_t m = 0; m < G; ++m) {
      double p = 0;
      for (int64_t j = 0; j < N; ++j) p += B[j * G + m] * v[t + o(j)];
      d[m] = v[t + C + m] - p;
    }
    return d;
  };
  std::vector<score> scores;
  std::vector<int64_t> starts;
  for (int64_t t = c - PAD; t <= c - PAD + F; ++t) starts.push_back(t);
  for (int64_t t = c + RG; t <= c + RG + F; ++t) starts.push_back(t);
  for (int64_t t : starts) {
    const std::vector<double> d = residual(t);
    double sq = 0, sum = 0;
    for (int64_t m = 0; m < G; ++m) sq += d[m] * d[m];
    for (int64_t m = 0; m < G; ++m) sum += d[m];
    // The score is the residual's energy without its mean, so a constant offset does not count.
    scores.push_back({t, sq - sum * sum / G});
  }
  std::stable_sort(scores.begin(), scores.end(), [](const score& a, const score& b) { return a.s < b.s; });
  // There are 2 * (F + 1) windows, so index F + 1 is the upper median: a residual of typical
  // strength, added to give the smooth estimate back its noise.
  const std::vector<double> d = residual(scores[F + 1].i);
  for (int64_t m = 0; m < G; ++m) est[m] = est[m] + d[m];
  return est;
}

// Repairs bursts in mono or stereo and returns the number of sample positions rewritten, counted
// once for both channels.
int64_t repairBursts(channelSet& channels, int rate, const stageCallback& progress) {
  if (rate < 22000 || channels.size() > 2) return 0;
  const int64_t PAD = R(1600, rate), RG = R(100, rate), CTX = std::min<int64_t>(R(96, rate), 128);
  const int64_t TAPS = R(32, rate), STEP = R(48, rate), SEG = 1024 * STEP, OUTER = R(780, rate);
  const int64_t INNER = R(60, rate), NEAR = R(20, rate);
  const int64_t n = static_cast<int64_t>(channels[0].size());
  const int64_t C = static_cast<int64_t>(channels.size());
  std::vector<double> hLow(TAPS + 1), hHigh(TAPS + 1);
  for (int band = 0; band < 2; ++band) {
    const double lo = band == 0 ? 1200 : 4500, hi = band == 0 ? 4500 : 9000;
    std::vector<double>& h = band == 0 ? hLow : hHigh;
    // Half of a symmetric Hamming-windowed band-pass; h[0] is the limit of the formula below as k
    // goes to zero.
    h[0] = 2 * (hi - lo) / rate;
    for (int64_t k = 1; k <= TAPS; ++k) {
      const double t = k * std::numbers::pi;
      h[k] = (0.54 + 0.46 * cosOf(t / TAPS)) * (sinOf(2 * t * hi / rate) - sinOf(2 * t * lo / rate)) / t;
    }
  }
  const int64_t BUFLEN = SEG + 2 * PAD;
  std::vector<double> mid(BUFLEN), low(BUFLEN), high(BUFLEN);
  int64_t lastRepair = -PAD, repaired = 0;
  // Each segment carries PAD samples on both sides, so every candidate has its full surroundings
  // in the buffers.
  for (int64_t J = PAD; J < n - PAD; J += SEG) {
    const int64_t K = std::min(SEG, n - PAD - J);
    for (int64_t i = 0; i <= K + 2 * PAD - 1; ++i)
      mid[i] = (wide(channels.front()[J - PAD + i]) + wide(channels.back()[J - PAD + i])) * 0.5;
    for (int64_t i = PAD - OUTER; i < K + PAD + OUTER; ++i) {
      double sl = hLow[0] * mid[i], sh = hHigh[0] * mid[i];
      for (int64_t k = 1; k <= TAPS; ++k) sl += hLow[k] * (mid[i - k] + mid[i + k]);
      for (int64_t k = 1; k <= TAPS; ++k) sh += hHigh[k] * (mid[i - k] + mid[i + k]);
      low[i] = std::fabs(sl);
      high[i] = std::fabs(sh);
    }
    for (int64_t P = PAD; P < K + PAD; P += STEP) {
      for (int band = 0; band < 2; ++band) {
        const bool isHigh = band == 0;
        const std::vector<double>& e = isHigh ? high : low;
        int64_t index = P;
        for (int64_t i = P; i <= std::min(P + STEP, K + PAD) - 1; ++i)
          if (e[i] > e[index]) index = i;
        const int64_t S = J - PAD + index;
        // Repairs stay at least PAD apart; the starting value of -PAD lets the first candidate
        // through.
        if (S - lastRepair < PAD) continue;
        const double U = e[index];
        if (U < 0.012) continue;
        bool bigger = false;
        double sq = 0;
        // The peak must also top its neighbours outside this step, and its energy must be
        // concentrated: at 48 kHz, 41 samples may hold at most that of 10 at full height.
        for (int64_t i = index - NEAR; i <= index + NEAR; ++i) {
          if (e[i] > U) bigger = true;
          sq += e[i] * e[i];
        }
        if (bigger) continue;
        if (sq > (10.0 * rate / 48000) * (U * U)) continue;
        double SL = 0, SR = 0;
        for (int64_t m = INNER; m <= OUTER - 1; ++m) SL += e[index - m] * e[index - m];
        for (int64_t m = INNER; m <= OUTER - 1; ++m) SR += e[index + m] * e[index + m];
        // Height over the RMS of the louder side, so a burst just before or after a loud passage
        // is not judged against the quiet half.
        const double V = U / std::sqrt(std::max(SL, SR) / (OUTER - INNER) + 1e-7);
        int64_t X;
        double ringLimit;
        if (isHigh) {
          if (V < 5.6) continue;
          double SL2 = 0, SR2 = 0;
          for (int64_t m = INNER; m <= OUTER - 1; ++m) SL2 += low[index - m] * low[index - m];
          for (int64_t m = INNER; m <= OUTER - 1; ++m) SR2 += low[index + m] * low[index + m];
          if (low[index] / std::sqrt(std::max(SL2, SR2) / (OUTER - INNER) + 1e-7) < 5) continue;
          X = V > 7 ? R(32, rate) : R(30, rate);
          ringLimit = 0.98;
        } else {
          if (V < 6.1) continue;
          if (high[index] > 0.35 * U) continue;
          X = R(48, rate);
          ringLimit = 0.65;
        }
        double Y = 0;
        for (int64_t m = INNER; m <= OUTER - 1; ++m) Y = std::max(Y, std::max(e[index - m], e[index + m]));
        if (Y > ringLimit * U) continue;
        double A = 0;
        for (int64_t i = index - PAD; i <= index + PAD - 1; ++i) A = std::max(A, std::fabs(mid[i]));
        bool clipped = false;
        double D = 0;
        for (const std::vector<float>& x : channels) {
          for (int64_t k = S - X; k <= S + X - 1; ++k) {
            // A flat stretch at high level looks like clipping, which this repair leaves alone.
            if (std::fabs(wide(x[k])) > 0.5 * A && std::fabs(wide(x[k]) - wide(x[k - 1])) < 2e-6 &&
                std::fabs(wide(x[k]) - wide(x[k + 1])) < 2e-6)
              clipped = true;
            const double diff = wide(x[k]) - mid[index - S + k];
            D += diff * diff;
          }
        }
        if (clipped) continue;
        // One correction goes to both channels, so they must roughly agree with their average
        // here; for mono D is zero.
        if (D > 2 * X * C * ((0.95 * U) * (0.95 * U))) continue;
        const std::vector<double> est = restoreGap(mid, index, X, CTX, PAD, RG, isHigh);
        bool tooLoud = false;
        for (double value : est)
          if (std::fabs(value) > A) tooLoud = true;
        if (tooLoud) continue;
        for (int64_t m = 0; m <= 2 * X - 1; ++m) {
          // Adding the change in the average, rather than the estimate itself, preserves the
          // difference between the channels.
          const double d = est[m] - mid[index - X + m];
          for (std::vector<float>& x : channels) x[S - X + m] = static_cast<float>(wide(x[S - X + m]) + d);
        }
        lastRepair = S;
        repaired += 2 * X;
        break;  // a repair ends the work at this P
      }
    }
    progress(static_cast<double>(J + K) / n);
  }
  return repaired;
}

}  // namespace kavrimot::oracle
