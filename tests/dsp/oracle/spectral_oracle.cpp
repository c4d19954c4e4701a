/*
 * Cleans noise from a track, then compresses and limits it, using frames of 2048 samples spaced
 * 512 apart. cleanSpectrum calls measureFrame for every frame, scales the spectra left behind, and
 * adds the inverse transforms into an output that is still weighted by the squared window.
 * compress must therefore run next with the same windowSum: it divides that weight out, works in
 * place and returns a level factor, which limitPeaks takes as m. Gains, envelopes and filter
 * memories carry over from one frame or sample to the next, so the loops depend on running in time
 * order.
 */
#include "dsp/oracle/spectral_oracle.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "kernels/elementary.h"

namespace kavrimot::oracle {

// Here j counts in reversed bit order: adding one clears the set bits from the top down and sets
// the first clear one, so i = 1, 2, 3 gives j = 1024, 512, 1536. Swapping only when i < j keeps a
// pair from being swapped back.
void bitReverse(spectrum& s) {
  const int n = frameLength;
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j &= ~bit;
    j |= bit;
    if (i < j) {
      std::swap(s.real[i], s.real[j]);
      std::swap(s.imag[i], s.imag[j]);
    }
  }
}

void fft(spectrum& s, bool inverse) {
  const int n = frameLength;
  bitReverse(s);
  for (int len = 2; len <= n; len <<= 1) {
    const double theta = (inverse ? 2.0 : -2.0) * std::numbers::pi / len;
    const double c = cosOf(theta);
    const double sn = sinOf(theta);
    for (int b = 0; b < n; b += len) {
      double wr = 1.0, wi = 0.0;
      for (int j = 0; j < len / 2; ++j) {
        const int p = b + j, q = b + j + len / 2;
        const double vr = wr * s.real[q] - wi * s.imag[q];
        const double vi = wr * s.imag[q] + wi * s.real[q];
        // The q values are written first because both results need the old p values.
        s.real[q] = s.real[p] - vr;
        s.imag[q] = s.imag[p] - vi;
        s.real[p] = s.real[p] + vr;
        s.imag[p] = s.imag[p] + vi;
        const double nr = wr * c - wi * sn;
        wi = wr * sn + wi * c;
        wr = nr;
      }
    }
  }
  if (inverse)
    for (int i = 0; i < n; ++i) {
      // This is exactly 1/2048, so a forward and an inverse transform together return the input up
      // to rounding.
      s.real[i] *= 0.00048828125;
      s.imag[i] *= 0.00048828125;
    }
}

// Leaves each channel's full forward transform in spectra, which needs at least one entry per
// channel. Magnitudes are averaged after the transform, so channels of opposite sign do not
// cancel.
void measureFrame(const channelSet& channels, int64_t start, std::vector<spectrum>& spectra,
                  std::array<double, frameBins>& magnitudes) {
  magnitudes.fill(0.0);
  const double count = static_cast<double>(channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    spectra[c].real.fill(0.0);
    spectra[c].imag.fill(0.0);
    const int64_t n = static_cast<int64_t>(channels[c].size());
    // The bounds keep start + t inside the track, and the rest of the frame stays zero. With start
    // = -1536, t begins at 1536.
    for (int64_t t = std::max<int64_t>(0, -start); t < std::min<int64_t>(n - start, frameLength); ++t)
      spectra[c].real[t] = static_cast<double>(channels[c][start + t]) * hannWindow[t];
    // The qualifier is needed: argument-dependent lookup would also find the fast fft beside
    // spectrum, making a plain call ambiguous.
    oracle::fft(spectra[c], false);
    for (int k = 0; k < frameBins; ++k)
      magnitudes[k] += std::sqrt(spectra[c].real[k] * spectra[c].real[k] + spectra[c].imag[k] * spectra[c].imag[k]) / count;
  }
}

cleanResult cleanSpectrum(const channelSet& channels, int rate) {
  const int64_t n = static_cast<int64_t>(channels[0].size());
  const size_t cc = channels.size();
  // Rounds (n + 2048) / 512 up, so the last frame is the last one starting before n. For n = 1000
  // that is 6 frames, the last starting at 512.
  const int64_t frames = (n + 2559) / 512;
  std::array<double, frameBins> strength, previous, noise, m, raw, gain;
  for (int k = 0; k < frameBins; ++k) {
    strength[k] = noiseStrength(static_cast<double>(static_cast<int64_t>(k) * rate) * (1.0 / 2048));
    previous[k] = 1.0;
    noise[k] = 0.0;
  }
  std::vector<spectrum> spectra(cc);

  // 716800 is 350 · 2048, so this is the first bin at or above 350 Hz: bin 17 at 44100 Hz.
  const int lowBin = static_cast<int>(std::ceil(716800.0 / rate));
  std::vector<double> energy(static_cast<size_t>(frames));
  std::vector<int64_t> candidates;
  for (int64_t i = 0; i < frames; ++i) {
    const int64_t start = i * 512 - 2048;
    oracle::measureFrame(channels, start, spectra, m);
    double e = 0;
    for (int k = lowBin; k <= 1024; ++k) e += m[k] * m[k];
    energy[i] = e;
    // Only frames wholly inside the track qualify, since i * 512 is the frame's end. Near-silent
    // ones would pull the noise estimate towards zero.
    if (start >= 0 && i * 512 <= n && e > 1e-16) candidates.push_back(i);
  }
  // Stable, so frames of equal energy stay in track order and the selection is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(), [&](int64_t a, int64_t b) { return energy[a] < energy[b]; });
  // The quietest 12 percent, rounded up: 10 candidates give 2. With none, noise stays zero and the
  // gains stay at about 1.
  const int64_t kept = (12 * static_cast<int64_t>(candidates.size()) + 99) / 100;
  for (int64_t j = 0; j < kept; ++j) {
    oracle::measureFrame(channels, candidates[j] * 512 - 2048, spectra, m);
    for (int k = 0; k < frameBins; ++k) noise[k] += m[k] / static_cast<double>(kept);
  }

  double g[9], sum = 0;
  for (int i = 0; i < 9; ++i) {
    g[i] = expOf(-static_cast<double>((i - 4) * (i - 4)) / 4.5);
    sum += g[i];
  }
  const double floor = exp10Of(-0.35);
  cleanResult result;
  result.channels.assign(cc, std::vector<float>(static_cast<size_t>(n), 0.0f));
  result.windowSum.assign(static_cast<size_t>(n), 0.0f);
  for (int64_t j = 0; j < frames; ++j) {
    const int64_t start = j * 512 - 2048;
    oracle::measureFrame(channels, start, spectra, m);
    for (int k = 0; k < frameBins; ++k) {
      // At full strength, a bin at three times its noise gives r = 0.4 and a raw gain of 0.6; at
      // strength 0.5 that becomes 0.8. A bin at its noise level gets the floor, about 0.447.
      const double r = 1.2 * noise[k] / std::max(m[k], 1e-12);
      raw[k] = 1.0 - (1.0 - std::max(floor, 1.0 - r)) * strength[k];
    }
    // A separate pass, because smoothing reads raw up to four bins ahead. Clamping repeats the
    // edge bins, so dividing by the whole kernel sum stays correct.
    for (int k = 0; k < frameBins; ++k) {
      if (strength[k] == 0.0) {
        gain[k] = 1.0;
        continue;
      }
      double s = 0;
      for (int i = 0; i < 9; ++i) s += g[i] * raw[std::clamp(k + i - 4, 0, 1024)];
      gain[k] = 0.35 * previous[k] + 0.65 * s / sum;
    }
    previous = gain;
    for (size_t c = 0; c < cc; ++c) {
      spectrum& sp = spectra[c];
      for (int k = 0; k <= 1024; ++k) {
        sp.real[k] *= gain[k];
        sp.imag[k] *= gain[k];
      }
      // The mirrored bins take the same gains, which keeps the inverse transform real. Bins 0 and
      // 1024 have no mirror and are scaled once.
      for (int k = 1; k <= 1023; ++k) {
        sp.real[2048 - k] *= gain[k];
        sp.imag[2048 - k] *= gain[k];
      }
      oracle::fft(sp, true);
      for (int64_t t = std::max<int64_t>(0, -start); t < std::min<int64_t>(n - start, 2048); ++t) {
        float& o = result.channels[c][start + t];
        o = static_cast<float>(static_cast<double>(o) + hannWindow[t] * sp.real[t]);
        // The window weight is the same for all channels, so it is added up during the first one
        // only.
        if (c == 0) {
          float& w = result.windowSum[start + t];
          w = static_cast<float>(static_cast<double>(w) + hannWindow[t] * hannWindow[t]);
        }
      }
    }
  }
  return result;
}

namespace {

// A second-order high-pass at 150 Hz (942.48 is 2π · 150), with coefficients already divided by
// a0. It remembers two inputs and two outputs, so each instance serves a single signal.
struct biquad {
  double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  explicit biquad(int rate) {
    const double w = 942.4777960769379 / rate;
    const double alpha = sinOf(w) / 1.4142135623730951;
    const double a0 = 1 + alpha;
    b0 = 0.5 * (1 + cosOf(w)) / a0;
    b1 = -(1 + cosOf(w)) / a0;
    b2 = b0;
    a1 = -2 * cosOf(w) / a0;
    a2 = (1 - alpha) / a0;
  }
  double operator()(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

double compress(channelSet& channels, const std::vector<float>& windowSum, int rate) {
  biquad f1(rate), f2(rate);
  const double attack = expOf(-1 / (0.02 * rate));
  const double release = expOf(-1 / (0.15 * rate));
  double env = 0, sum = 0;
  const size_t n = windowSum.size();
  for (size_t i = 0; i < n; ++i) {
    for (auto& x : channels) x[i] = static_cast<float>(x[i] / std::max(static_cast<double>(windowSum[i]), 1e-9));
    if (channels.size() == 2) {
      const double l = channels[0][i], r = channels[1][i];
      const double mid = (l + r) * 0.5;
      double side = (l - r) * 0.5;
      // Two filters in series remove bass from the side signal only, leaving the lows centred.
      side = f1(side);
      side = f2(side);
      channels[0][i] = static_cast<float>(mid + side);
      channels[1][i] = static_cast<float>(mid - side);
    }
    double peak = 0;
    for (auto& x : channels) {
      const double v = x[i];
      // For small v the tanh term is close to 0.06 v, so quiet samples pass almost unchanged.
      x[i] = static_cast<float>(0.94 * v + 0.06 * tanhOf(1.3 * v) / 1.3);
      peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    }
    // One envelope follows the loudest channel, and its gain applies to all of them, which
    // preserves the stereo balance.
    const double a = peak > env ? attack : release;
    env = env * a + peak * (1 - a);
    const double level = 20 * log10Of(std::max(env, 1e-12));
    const double over = level + 18;
    double reduction = 0;
    // Above the knee a third of the excess over -18 dB is removed: -9 dB is 9 over, loses 3 and
    // becomes -12. The quadratic knee meets this line at over = 3, where both give 1 dB.
    if (over >= 3)
      reduction = over * 0.33333333333333337;
    else if (over > -3)
      reduction = (over + 3) * (over + 3) * 0.33333333333333337 / 12;
    const double gain = exp10Of(-reduction / 20);
    for (auto& x : channels) {
      x[i] = static_cast<float>(x[i] * gain);
      sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    }
  }
  const double rms = std::sqrt(sum / static_cast<double>(n) / static_cast<double>(channels.size()));
  if (rms <= 1e-9) return 1;
  // Aims for an RMS of about 0.2, or -14 dB, with the factor capped at 8: an RMS of 0.1 returns
  // about 2.
  return std::min(exp10Of(-0.7) / rms, 8.0);
}

void limitPeaks(channelSet& channels, int rate, double m) {
  const int64_t lead = std::max<int64_t>(1, std::llround(0.005 * rate));
  const double r = expOf(-1 / (0.08 * rate));
  const double c = exp10Of(-0.05);
  const int64_t n = static_cast<int64_t>(channels[0].size());
  // A ring of falling peaks covering samples i to i + lead. That is at most lead + 1 entries, and
  // the spare slot lets head == tail mean empty.
  const int64_t size = lead + 2;
  std::vector<int64_t> pos(static_cast<size_t>(size));
  std::vector<double> val(static_cast<size_t>(size));
  int64_t head = 0, tail = 0, next = 0;
  double g = 1, peak = 0;
  for (int64_t i = 0; i < n; ++i) {
    while (head != tail && pos[head] < i) head = (head + 1) % size;
    // Looks ahead at samples not yet scaled. Smaller entries before a new peak are dropped, so
    // val[head] is the window's maximum.
    while (next < n && next <= i + lead) {
      double p = 0;
      for (auto& x : channels) p = std::max(p, std::fabs(static_cast<double>(x[next])) * m);
      while (head != tail && p >= val[(tail + size - 1) % size]) tail = (tail + size - 1) % size;
      pos[tail] = next;
      val[tail] = p;
      tail = (tail + 1) % size;
      ++next;
    }
    const double t = std::min(1.0, c / std::max(val[head], 1e-12));
    // The gain drops at once when a peak enters the window, up to lead samples early, and recovers
    // gradually. It never exceeds t, so no sample passes c.
    if (g > t)
      g = t;
    else
      g = std::min(t, g * r + (1 - r) * t);
    for (auto& x : channels) {
      x[i] = static_cast<float>(g * m * x[i]);
      peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    }
  }
  // Scales up as well as down, so the highest peak lands on c, about 0.891; near-silence is left
  // alone.
  if (peak > 1e-9)
    for (auto& x : channels)
      for (auto& v : x) v = static_cast<float>(v * (c / peak));
}

std::vector<float> musicLike(size_t n, int rate, uint32_t seed, double level) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> hiss(-0.004, 0.004);
  const double base = 110.0 * (1.0 + seed % 5);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // A phrase every 0.75 s: 0.5 s of sound swelling and fading, then a rest.
    const double phrase = std::fmod(t, 0.75);
    const double swell = phrase < 0.5 ? std::sin(std::numbers::pi * phrase / 0.5) : 0.0;
    // The weights add up to 1, so the tones stay within level before the hiss is added.
    const double tone = 0.6 * std::sin(2 * std::numbers::pi * base * t) +
                        0.25 * std::sin(2 * std::numbers::pi * base * 3.01 * t) +
                        0.15 * std::sin(2 * std::numbers::pi * 2950.0 * t);
    x[i] = static_cast<float>(level * swell * swell * tone + hiss(random));
  }
  return x;
}

}  // namespace kavrimot::oracle
