// The frame toolkit: the Hann table, the transform against the textbook one,
// frame measurement at the track's edges, the cleaning strength curve and the
// worker pool's blocks that spread frames over threads.
#include "dsp/spectrum.h"

#include "kernels/frame_kernels.h"
#include "runtime/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>

#include "kernels/elementary.h"
#include "dsp/oracle/spectral_oracle.h"

namespace kavrimot {
namespace {

spectrum randomSpectrum(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  spectrum s;
  for (int i = 0; i < frameLength; ++i) {
    s.real[i] = value(random);
    s.imag[i] = value(random);
  }
  return s;
}

double largestDifference(const spectrum& a, const spectrum& b) {
  double d = 0;
  for (int i = 0; i < frameLength; ++i)
    d = std::max({d, std::fabs(a.real[i] - b.real[i]), std::fabs(a.imag[i] - b.imag[i])});
  return d;
}

TEST(spectrumFrames, hannWindowIsPeriodic) {
  EXPECT_EQ(hannWindow[0], 0.0);
  EXPECT_EQ(hannWindow[1024], 1.0);
  EXPECT_NEAR(hannWindow[512], 0.5, 1e-15);
  for (int i = 1; i < frameLength; ++i) EXPECT_NEAR(hannWindow[i], hannWindow[frameLength - i], 1e-15) << i;
}

TEST(spectrumFrames, transformRoundTripsAndMatchesTheTextbookTransform) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const spectrum input = randomSpectrum(seed);
    spectrum fast = input;
    spectrum plain = input;
    fft(fast, false);
    oracle::fft(plain, false);
    EXPECT_LT(largestDifference(fast, plain), 1e-11);
    fft(fast, true);
    oracle::fft(plain, true);
    EXPECT_LT(largestDifference(fast, plain), 2e-13);
    EXPECT_LT(largestDifference(fast, input), 1e-14);
  }
}

// The transform is the radix-2 loop, butterfly for butterfly: block lengths 2
// and 4 with the exact twiddles 1 and ∓i, the longer ones with factors read
// from one table of cos and sin of 2πm/2048. However it is arranged (stages
// taken two at a time, the bit-reversal folded into the first pass, either
// vector width), every value must come out bit for bit as this loop gives it.
void radix2Loop(spectrum& s, bool inverse) {
  const int n = frameLength;
  oracle::bitReverse(s);
  const double turn = inverse ? 1.0 : -1.0;
  for (int h = 1; h < n; h *= 2) {
    for (int b = 0; b < n; b += 2 * h) {
      for (int j = 0; j < h; ++j) {
        const int p = b + j, q = b + j + h;
        double vr, vi;
        if (h == 1 || (h == 2 && j == 0)) {
          vr = s.real[q];
          vi = s.imag[q];
        } else if (h == 2) {
          vr = -turn * s.imag[q];
          vi = turn * s.real[q];
        } else {
          const double angle = 2.0 * std::numbers::pi * (j * (n / 2 / h)) / n;
          const double wr = cosOf(angle), wi = turn * sinOf(angle);
          vr = wr * s.real[q] - wi * s.imag[q];
          vi = wr * s.imag[q] + wi * s.real[q];
        }
        const double pr = s.real[p], pi = s.imag[p];
        s.real[q] = pr - vr;
        s.imag[q] = pi - vi;
        s.real[p] = pr + vr;
        s.imag[p] = pi + vi;
      }
    }
  }
}

bool sameBits(const spectrum& a, const spectrum& b) { return std::memcmp(&a, &b, sizeof(spectrum)) == 0; }

// Bins k = 0 … 1024 and their mirrors 2048 − k scaled by g[k], value by value.
void scaleBins(spectrum& s, const std::array<double, frameBins>& g) {
  for (int i = 0; i < frameLength; ++i) {
    const double gain = g[std::min(i, frameLength - i)];
    s.real[i] *= gain;
    s.imag[i] *= gain;
  }
}

// Both widths, in both directions, with and without bin gains, against
// scaling first and then the plain loop. The gains include zeros, negative
// zeros and values that round products, so a factor applied to the wrong
// value, or twice, shows.
TEST(spectrumFrames, transformIsTheRadix2LoopBitForBit) {
  std::array<double, frameBins> gains;
  for (int k = 0; k < frameBins; ++k) gains[k] = k % 97 == 0 ? (k % 2 ? -0.0 : 0.0) : 0.4 + (k % 37) * 0.0173;
  using transformOf = void (*)(double*, double*, bool, const double*);
  const transformOf widest = transform2048;
  for (const transformOf transform : {widest, transformOf{transform2048Baseline}})
    for (uint32_t seed = 1; seed <= 12; ++seed)
      for (const bool inverse : {false, true})
        for (const bool gained : {false, true}) {
          spectrum fast = randomSpectrum(seed);
          spectrum plain = fast;
          transform(fast.real.data(), fast.imag.data(), inverse, gained ? gains.data() : nullptr);
          if (gained) scaleBins(plain, gains);
          radix2Loop(plain, inverse);
          EXPECT_TRUE(sameBits(fast, plain))
              << "seed " << seed << (inverse ? ", inverse" : "") << (gained ? ", with gains" : "")
              << (transform == widest ? "" : ", two doubles") << ": off by " << largestDifference(fast, plain);
        }
}

// Windowed float samples straight into the transform, both widths, against
// windowing them into the arrays first; samples of every size, zeros and
// negative zeros among them.
TEST(spectrumFrames, windowedTransformIsWindowingThenTheRadix2Loop) {
  std::mt19937 random(6);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> a(frameLength), b(frameLength);
  for (int i = 0; i < frameLength; ++i) {
    a[i] = i % 13 == 0 ? -0.0f : value(random) * (i % 5 ? 1.0f : 1e-30f);
    b[i] = i % 17 == 0 ? 0.0f : value(random);
  }
  spectrum plain;
  for (int i = 0; i < frameLength; ++i) {
    plain.real[i] = static_cast<double>(a[i]) * hannWindow[i];
    plain.imag[i] = static_cast<double>(b[i]) * hannWindow[i];
  }
  radix2Loop(plain, false);
  spectrum widest, pairs;
  windowedTransform2048(a.data(), b.data(), hannWindow.data(), widest.real.data(), widest.imag.data());
  windowedTransform2048Baseline(a.data(), b.data(), hannWindow.data(), pairs.real.data(), pairs.imag.data());
  EXPECT_TRUE(sameBits(widest, plain)) << "off by " << largestDifference(widest, plain);
  EXPECT_TRUE(sameBits(pairs, plain)) << "two doubles: off by " << largestDifference(pairs, plain);
}

TEST(spectrumFrames, fftScalesTheInverse) {
  spectrum fast = randomSpectrum(5);
  spectrum plain = fast;
  fft(fast, true);
  radix2Loop(plain, true);
  for (int i = 0; i < frameLength; ++i) {
    plain.real[i] *= 1.0 / frameLength;
    plain.imag[i] *= 1.0 / frameLength;
  }
  EXPECT_TRUE(sameBits(fast, plain));
}

// The frame loops' two widths against each other, bit for bit, on a packed
// spectrum with values of every size, zeros and negative zeros among them,
// and a windowed load of every length up to a few vectors past a frame's end.
TEST(spectrumFrames, frameLoopsOfBothWidthsAgree) {
  const frameKernels* wide = wideFrameKernels();
  if (!wide) GTEST_SKIP() << "no AVX on this processor";
  const frameKernels& plain = plainFrameKernels();
  spectrum z = randomSpectrum(4);
  for (int i = 0; i < frameLength; i += 7) z.real[i] *= 1e-300;
  for (int i = 0; i < frameLength; i += 11) z.imag[i] = i % 2 ? 0.0 : -0.0;
  z.real[1024] = 3e200;
  std::array<double, frameBins> a1, a2, b1, b2, m1, m2;
  plain.meanMagnitudes(z.real.data(), z.imag.data(), m1.data());
  wide->meanMagnitudes(z.real.data(), z.imag.data(), m2.data());
  plain.magnitudePair(z.real.data(), z.imag.data(), a1.data(), b1.data());
  wide->magnitudePair(z.real.data(), z.imag.data(), a2.data(), b2.data());
  for (int k = 0; k < frameBins; ++k) {
    ASSERT_EQ(std::memcmp(&m1[k], &m2[k], sizeof(double)), 0) << "mean, bin " << k;
    ASSERT_EQ(std::memcmp(&a1[k], &a2[k], sizeof(double)), 0) << "first of the pair, bin " << k;
    ASSERT_EQ(std::memcmp(&b1[k], &b2[k], sizeof(double)), 0) << "second of the pair, bin " << k;
  }
  wide->magnitudePair(z.real.data(), z.imag.data(), a2.data(), nullptr);  // no second frame
  EXPECT_EQ(std::memcmp(a1.data(), a2.data(), sizeof a1), 0);

  // The gains: silent bins, bins far above and just at their noise, bins
  // never cleaned, and a NaN.
  std::array<double, frameBins> noise, strength, g1, g2;
  for (int k = 0; k < frameBins; ++k) {
    noise[k] = 1e-3 * (1 + k % 13);
    strength[k] = k < 17 ? 0.0 : std::min(1.0, k / 600.0);
    m1[k] = k % 9 == 0 ? 0.0 : noise[k] * (0.5 + (k % 31) / 3.0);
  }
  m1[500] = std::nan("");
  const double kernel[9] = {0.03, 0.13, 0.41, 0.8, 1.0, 0.8, 0.41, 0.13, 0.03};
  plain.smoothedRawGains(m1.data(), noise.data(), strength.data(), 0.44668359215096315, kernel, 3.74, g1.data());
  wide->smoothedRawGains(m1.data(), noise.data(), strength.data(), 0.44668359215096315, kernel, 3.74, g2.data());
  EXPECT_EQ(std::memcmp(g1.data(), g2.data(), sizeof g1), 0);

  // The carried gains, over the smoothed part in place: bins never cleaned,
  // and a NaN carried over.
  std::array<double, frameBins> previous = g2, c1 = g1, c2 = g1;
  previous[700] = std::nan("");
  plain.carryGains(previous.data(), c1.data(), strength.data(), 0.35, c1.data());
  wide->carryGains(previous.data(), c2.data(), strength.data(), 0.35, c2.data());
  EXPECT_EQ(std::memcmp(c1.data(), c2.data(), sizeof c1), 0);
  EXPECT_EQ(c1[3], 1.0);
  EXPECT_EQ(c1[frameBins - 1], 0.35 * previous[frameBins - 1] + g1[frameBins - 1]);

  spectrum scaled = z;
  scaleBins(scaled, g1);

  std::vector<float> x(frameLength);
  for (int t = 0; t < frameLength; ++t) x[t] = static_cast<float>(std::sin(0.37 * t) * (t % 5 ? 1.0 : 1e-30));
  const double* terms[4] = {z.real.data(), z.imag.data(), scaled.real.data(), z.real.data() + 3};
  const double* weights[4] = {hannWindow.data() + 5, z.imag.data() + 1, hannWindow.data(), z.real.data() + 3};
  for (const int n : {1, 4})
    for (const int64_t count : {1, 3, 4, 7, 2000}) {
      std::vector<float> p = x, w = x;
      plain.addInto(p.data(), terms, weights, n, count);
      wide->addInto(w.data(), terms, weights, n, count);
      EXPECT_EQ(std::memcmp(p.data(), w.data(), p.size() * sizeof(float)), 0) << n << " terms, " << count;
    }
  for (const int64_t count : {0, 1, 3, 4, 5, 2047, 2048}) {
    std::vector<double> p(frameLength, -1.0), w(frameLength, -1.0);
    plain.windowed(x.data(), hannWindow.data(), count, p.data());
    wide->windowed(x.data(), hannWindow.data(), count, w.data());
    EXPECT_EQ(std::memcmp(p.data(), w.data(), p.size() * sizeof(double)), 0) << count << " samples";
  }
}

TEST(spectrumFrames, impulseConstantAndToneTransforms) {
  spectrum impulse{};
  impulse.real[0] = 1.0;
  fft(impulse, false);
  for (int k = 0; k < frameLength; ++k) {
    EXPECT_NEAR(impulse.real[k], 1.0, 1e-15) << k;
    EXPECT_NEAR(impulse.imag[k], 0.0, 1e-15) << k;
  }

  spectrum constant{};
  constant.real.fill(1.0);
  fft(constant, false);
  EXPECT_NEAR(constant.real[0], 2048.0, 1e-12);
  for (int k = 1; k < frameLength; ++k) {
    EXPECT_NEAR(constant.real[k], 0.0, 1e-12) << k;
    EXPECT_NEAR(constant.imag[k], 0.0, 1e-12) << k;
  }

  // e^(+2πi·5n/2048) lands in bin 5 of the forward transform (the sign of
  // its exponent is negative), and back in time with the 1/2048 scale.
  spectrum tone{};
  for (int t = 0; t < frameLength; ++t) {
    tone.real[t] = std::cos(2 * std::numbers::pi * 5 * t / frameLength);
    tone.imag[t] = std::sin(2 * std::numbers::pi * 5 * t / frameLength);
  }
  fft(tone, false);
  for (int k = 0; k < frameLength; ++k) {
    EXPECT_NEAR(tone.real[k], k == 5 ? 2048.0 : 0.0, 1e-9) << k;
    EXPECT_NEAR(tone.imag[k], 0.0, 1e-9) << k;
  }
  fft(tone, true);
  EXPECT_NEAR(tone.real[1], std::cos(2 * std::numbers::pi * 5 / frameLength), 1e-14);
  EXPECT_NEAR(tone.imag[1], std::sin(2 * std::numbers::pi * 5 / frameLength), 1e-14);
}

TEST(spectrumFrames, framesOutsideTheTrackAreZero) {
  const channelSet track{oracle::musicLike(3000, 44100, 7), oracle::musicLike(3000, 44100, 8)};
  std::vector<spectrum> spectra(2, randomSpectrum(9));
  std::array<double, frameBins> magnitudes;
  for (int64_t start : {int64_t{-2048}, int64_t{-5000}, int64_t{3000}, int64_t{4000}}) {
    magnitudes.fill(1.0);
    measureFrame(track, start, spectra, magnitudes);
    for (double m : magnitudes) EXPECT_EQ(m, 0.0) << start;
    for (const auto& s : spectra)
      for (int i = 0; i < frameLength; ++i) {
        EXPECT_EQ(s.real[i], 0.0) << start;
        EXPECT_EQ(s.imag[i], 0.0) << start;
      }
  }
}

TEST(spectrumFrames, framesHangingOverEitherEndHoldOnlyTrackSamples) {
  const std::vector<float> x = oracle::musicLike(3000, 44100, 3);
  const channelSet track{x};
  std::vector<spectrum> spectra(1);
  std::array<double, frameBins> magnitudes;
  struct overhang {
    int64_t start;
    int first, last;  // frame positions that hold samples
  };
  for (const overhang& o : {overhang{-1536, 1536, 2048}, overhang{3000 - 512, 0, 512}, overhang{-1, 1, 2048}}) {
    measureFrame(track, o.start, spectra, magnitudes);
    fft(spectra[0], true);
    for (int t = 0; t < frameLength; ++t) {
      const double expected = t >= o.first && t < o.last ? x[o.start + t] * hannWindow[t] : 0.0;
      EXPECT_NEAR(spectra[0].real[t], expected, 1e-15) << o.start << " " << t;
    }
  }
}

TEST(spectrumFrames, magnitudesAreTheMeanOverChannels) {
  const std::vector<float> x = oracle::musicLike(4096, 44100, 4);
  std::vector<float> minus(x.size());
  for (size_t i = 0; i < x.size(); ++i) minus[i] = -x[i];
  std::vector<spectrum> spectra(2);
  std::array<double, frameBins> mono, stereo;
  measureFrame(channelSet{x}, 1000, spectra, mono);
  measureFrame(channelSet{x, minus}, 1000, spectra, stereo);
  double largest = 0;
  for (int k = 0; k < frameBins; ++k) {
    EXPECT_NEAR(stereo[k], mono[k], 1e-12) << k;
    largest = std::max(largest, mono[k]);
  }
  EXPECT_GT(largest, 1.0);  // the frame holds a real signal
}

TEST(spectrumFrames, noiseStrengthFollowsItsCurve) {
  const std::pair<double, double> table[] = {{100, 0},       {350, 0},       {500, 0.0418},  {750, 0.1507},
                                             {1000, 0.2317}, {1600, 0.3},    {2500, 0.4043}, {4000, 0.65},
                                             {6000, 0.8672}, {10000, 1.0},   {20000, 1.0}};
  for (const auto& [frequency, strength] : table) EXPECT_NEAR(noiseStrength(frequency), strength, 5e-5) << frequency;
  EXPECT_EQ(noiseStrength(350), 0.0);
  EXPECT_GT(noiseStrength(350.001), 0.0);
  EXPECT_EQ(noiseStrength(10000), 1.0);
}

TEST(spectrumFrames, workerBlocksCoverEveryItemOnce) {
  workerPool crew(stageWorkers());
  for (int64_t count : {0, 1, 7, 1000, 4097}) {
    for (int64_t grain : {1, 3, 64, 5000}) {
      std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
      std::atomic<bool> badWorker{false};
      crew.runBlocks(count, grain, [&](int64_t begin, int64_t end, int worker) {
        if (worker < 0 || worker >= crew.size() || end - begin > grain) badWorker = true;
        for (int64_t i = begin; i < end; ++i) ++seen[i];
      });
      EXPECT_FALSE(badWorker);
      for (int64_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << count << " " << grain << " " << i;
    }
  }
}

}  // namespace
}  // namespace kavrimot
