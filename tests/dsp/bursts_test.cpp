#include "dsp/bursts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "dsp/bursts_internal.h"
#include "dsp/oracle/restoration_oracle.h"
#include "kernels/restoration_kernels.h"
#include "support/signals.h"
#include "runtime/workers.h"

namespace kavrimot {
namespace {

// A crackle: decaying 6.5 kHz with as much 2.5 kHz, about a millisecond.
void crackle(std::vector<float>& x, int64_t at, int rate, double level) {
  for (int64_t t = -rate / 1000; t < rate / 1000; ++t) {
    const double time = static_cast<double>(t) / rate;
    const double env = std::exp(-std::fabs(time) * 6000.0);
    x[at + t] += static_cast<float>(level * env *
                                    (std::sin(2 * std::numbers::pi * 6500 * time) + std::cos(2 * std::numbers::pi * 2500 * time)));
  }
}

// A thump: decaying 2.5 kHz only.
void thump(std::vector<float>& x, int64_t at, int rate, double level) {
  for (int64_t t = -rate / 1000; t < rate / 1000; ++t) {
    const double time = static_cast<double>(t) / rate;
    x[at + t] += static_cast<float>(level * std::exp(-std::fabs(time) * 5000.0) * std::cos(2 * std::numbers::pi * 2500 * time));
  }
}

std::vector<float> whiteNoise(int64_t n, double level, uint64_t seed) {
  test::noiseSource rnd(seed);
  std::vector<float> x(n);
  for (float& v : x) v = static_cast<float>(level * rnd.between(-1, 1));
  return x;
}

int64_t changedSamples(const channelSet& a, const channelSet& b) {
  int64_t count = 0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t t = 0; t < a[c].size(); ++t) count += a[c][t] != b[c][t];
  return count;
}

TEST(BurstsTest, NothingHappensBelow22000HzOrOnShortTracks) {
  struct testCase {
    const char* name;
    int rate;
    int64_t n;
    bool repairs;
  };
  // PAD is 1470 at 44.1 kHz.
  const testCase cases[] = {
      {"16 kHz", 16000, 16000, false},
      {"22.05 kHz", 22050, 22050, true},
      {"2 PAD samples", 44100, 2940, false},
      {"2 PAD + 1 samples", 44100, 2941, true},
  };
  for (const testCase& c : cases) {
    std::vector<float> x = test::musicLike(c.n, c.rate, 31);
    crackle(x, c.n / 2, c.rate, 0.3);
    channelSet channels{x, x};
    int calls = 0;
    const int64_t repaired = repairBursts(channels, c.rate, [&](double) { ++calls; });
    EXPECT_EQ(repaired > 0, c.repairs) << c.name;
    EXPECT_EQ(calls > 0, c.repairs) << c.name;
    if (!c.repairs) {
      EXPECT_EQ(channels, (channelSet{x, x})) << c.name;
    }
  }
}

TEST(BurstsTest, TheWindowFollowsTheBandAndTheRatio) {
  // 48 kHz: 2 R(32) = 64 for a crackle at V > 7, 2 R(30) = 60 at 5.6 ≤ V ≤ 7,
  // 2 R(48) = 96 for a thump. The background sets V.
  const int rate = 48000;
  const int64_t n = rate / 2;
  struct testCase {
    const char* name;
    std::vector<float> x;
    int64_t repaired;
  };
  std::vector<float> strong = whiteNoise(n, 0.06, 5), weak = whiteNoise(n, 0.13, 5);
  std::vector<float> music = test::musicLike(n, rate, 3);
  crackle(strong, n / 2, rate, 0.3);
  crackle(weak, n / 2, rate, 0.3);
  thump(music, n / 2, rate, 0.05);
  const testCase cases[] = {
      {"crackle well above the background", strong, 64},
      {"crackle just above the background", weak, 60},
      {"thump", music, 96},
  };
  for (const testCase& c : cases) {
    channelSet channels{c.x};
    EXPECT_EQ(repairBursts(channels, rate, {}), c.repaired) << c.name;
    EXPECT_EQ(changedSamples(channels, channelSet{c.x}), c.repaired) << c.name;
  }
}

TEST(BurstsTest, RepairsStayAtLeastPadApart) {
  const int rate = 44100;  // PAD 1470, window 58
  for (const int64_t distance : {1200, 1600}) {
    std::vector<float> x = test::musicLike(rate, rate, 32);
    crackle(x, 20000, rate, 0.3);
    crackle(x, 20000 + distance, rate, 0.3);
    channelSet channels{x, x};
    EXPECT_EQ(repairBursts(channels, rate, {}), distance < 1470 ? 58 : 116) << distance;
  }
}

TEST(BurstsTest, ChannelsMustAgreeAndKeepTheirDifference) {
  const int rate = 44100;
  const int64_t n = rate, at = 20000;
  const std::vector<float> left = test::musicLike(n, rate, 33);
  std::vector<float> right = test::musicLike(n, rate, 34);
  for (int64_t t = 0; t < n; ++t) right[t] = 0.5f * right[t] + 0.5f * left[t];
  channelSet channels{left, right};
  for (std::vector<float>& x : channels) crackle(x, at, rate, 0.3);
  const channelSet before = channels;
  ASSERT_EQ(repairBursts(channels, rate, {}), 58);
  // The window is 58 samples around the peak; the difference survives there
  // up to the rounding of each channel to 32 bits.
  int64_t first = n, last = -1;
  for (int c = 0; c < 2; ++c)
    for (int64_t t = 0; t < n; ++t)
      if (channels[c][t] != before[c][t]) first = std::min(first, t), last = std::max(last, t);
  EXPECT_GT(last - first, 50);
  EXPECT_LT(last - first, 58);
  EXPECT_LT(std::abs(first - (at - 29)), 5);
  for (int64_t t = first; t <= last; ++t)
    EXPECT_NEAR(channels[0][t] - channels[1][t], before[0][t] - before[1][t], 1e-6);

  // A difference between the channels that leaves the mid alone but is far
  // above the burst's level: not repaired.
  channelSet apart = before;
  for (int64_t t = at - 100; t < at + 100; ++t) {
    const float d = 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 150 * t / rate));
    apart[0][t] += d;
    apart[1][t] -= d;
  }
  const channelSet untouched = apart;
  EXPECT_EQ(repairBursts(apart, rate, {}), 0);
  EXPECT_EQ(apart, untouched);
}

TEST(BurstsTest, ABurstOnAClippedPlateauStays) {
  const int rate = 44100;
  std::vector<float> x = test::musicLike(rate, rate, 35);
  crackle(x, 20000, rate, 0.3);
  channelSet repaired{x};
  EXPECT_EQ(repairBursts(repaired, rate, {}), 58);
  for (int64_t t = 20010; t < 20013; ++t) x[t] = 0.45f;  // three equal samples, above half the level
  channelSet clipped{x};
  EXPECT_EQ(repairBursts(clipped, rate, {}), 0);
}

// The knob in [lo, hi] at which measure(knob), monotone in it, is `target`.
double tuned(double lo, double hi, double target, const std::function<double(double)>& measure) {
  const bool rising = measure(hi) > measure(lo);
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    ((measure(mid) < target) == rising ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Each limit of the detector with a signal whose reading sits half a percent
// above it and one half a percent below, the reading set through the
// background's level (V) or the signal's (U). The limits are written here as
// numbers of their own, so that moving one in the stage fails this test,
// whatever copy of it the plain transcription holds.
TEST(BurstsTest, EachDetectionLimitSplitsSignalsJustAboveAndBelowIt) {
  const int rate = 48000;
  const int64_t n = rate / 2, at = n / 2;
  using maker = std::function<channelSet(double)>;
  const maker crackleOver = [&](double noise) {
    std::vector<float> x = whiteNoise(n, noise, 5);
    crackle(x, at, rate, 0.3);
    return channelSet{x};
  };
  // Under a steady 3 kHz tone rather than noise: noise peaks on the ring
  // would stop a low-band burst near its limit before the ratio does. A
  // quieter 7 kHz tone keeps the high band from taking the thump for its own.
  const maker thumpOver = [&](double tone) {
    std::vector<float> x(n);
    for (int64_t t = 0; t < n; ++t) {
      const double time = static_cast<double>(t) / rate;
      x[t] = static_cast<float>(tone * std::sin(2 * std::numbers::pi * 3000 * time) +
                                0.03 * std::sin(2 * std::numbers::pi * 7000 * time));
    }
    thump(x, at, rate, 0.3);
    return channelSet{x};
  };
  const maker scaledThump = [&](double gain) {
    channelSet c = thumpOver(0.01);
    for (float& v : c[0]) v = static_cast<float>(v * gain);
    return c;
  };
  struct testCase {
    const char* name;
    maker make;
    bool highBand;
    bool ratio;  // the limit is on V, else on U
    double limit, lo, hi;
    int64_t repairedAbove, repairedBelow;  // at 48 kHz: 2 R(32), 2 R(30), 2 R(48) or none
  };
  const testCase cases[] = {
      {"a peak of at least U = 0.012", scaledThump, false, false, 0.012, 0.01, 1.0, 96, 0},
      {"a high-band peak at least 5.6 above its background", crackleOver, true, true, 5.6, 0.03, 0.5, 60, 0},
      {"the wide window above V = 7", crackleOver, true, true, 7.0, 0.03, 0.5, 64, 60},
      {"a low-band peak at least 6.1 above its background", thumpOver, false, true, 6.1, 0.001, 0.5, 96, 0},
  };
  constexpr double leastLowRatioHere = 6.1;
  for (const testCase& c : cases) {
    const auto measure = [&](double knob) {
      const burstReading r = readBurst(c.make(knob), rate, at, c.highBand);
      return c.ratio ? r.V : r.U;
    };
    for (const double side : {1.005, 0.995}) {
      const double target = c.limit * side;
      const double knob = tuned(c.lo, c.hi, target, measure);
      channelSet channels = c.make(knob);
      const burstReading r = readBurst(channels, rate, at, c.highBand);
      ASSERT_NEAR(c.ratio ? r.V : r.U, target, 1e-3 * target) << c.name;
      ASSERT_LT(std::abs(r.peak - at), 8) << c.name;
      if (!c.ratio) {
        ASSERT_GT(r.V, 2 * leastLowRatioHere) << c.name;  // the ratio is no concern here
      }
      EXPECT_EQ(repairBursts(channels, rate, {}), side > 1 ? c.repairedAbove : c.repairedBelow)
          << c.name << (side > 1 ? ", just above" : ", just below");
    }
  }
}

// Three equal samples in the window are a clipped spot once they exceed half
// the local level A, and the burst stays; just below half, it is repaired.
TEST(BurstsTest, APlateauCountsAsClippedFromHalfTheLocalLevel) {
  const int rate = 48000;
  const int64_t n = rate / 2, at = n / 2;
  std::vector<float> x = whiteNoise(n, 0.06, 5);
  crackle(x, at, rate, 0.3);
  const auto withPlateau = [&](double level) {
    channelSet c{x};
    for (int64_t t = at + 24; t < at + 27; ++t) c[0][t] = static_cast<float>(level);
    return c;
  };
  // A with the plateau in place (it lies below the burst's peak, which sets A).
  const double A = readBurst(withPlateau(0.2), rate, at, true).A;
  for (const double side : {1.005, 0.995}) {
    channelSet channels = withPlateau(0.5 * A * side);
    const burstReading r = readBurst(channels, rate, at, true);
    ASSERT_EQ(r.A, A);
    ASSERT_GT(r.V, 7.5);
    EXPECT_EQ(repairBursts(channels, rate, {}), side > 1 ? 0 : 64) << side;
  }
}

TEST(BurstsTest, MatchesThePlainTranscription) {
  // Three segments at 22.05 kHz, stereo, bursts of every kind throughout.
  const int rate = 22050;
  const int64_t n = 3 * 1024 * 22 + 1000;
  channelSet channels{test::musicLike(n, rate, 36), test::musicLike(n, rate, 37)};
  test::noiseSource rnd(38);
  for (int64_t at = 2000; at + 2000 < n; at += 900 + rnd.below(1500)) {
    const double level = rnd.between(0.02, 0.4);
    for (std::vector<float>& x : channels) (rnd.uniform() < 0.7 ? crackle : thump)(x, at, rate, level);
  }
  channelSet plain = channels;
  std::vector<double> fastCalls, plainCalls;
  const int64_t fast = repairBursts(channels, rate, [&](double f) { fastCalls.push_back(f); });
  const int64_t slow = oracle::repairBursts(plain, rate, [&](double f) { plainCalls.push_back(f); });
  EXPECT_GT(fast, 0);
  EXPECT_EQ(fast, slow);
  EXPECT_EQ(channels, plain);
  EXPECT_EQ(fastCalls, plainCalls);
  EXPECT_EQ(fastCalls.size(), 3u);
}

// Worn records: many candidates in every segment, restored side by side and
// taken in order; noise bursts every PAD samples or so, many of whose
// restorations come out too loud and let later candidates in. The repairs
// equal those of the attempts one after another, at any number of workers.
TEST(BurstsTest, CrackleMatchesThePlainTranscriptionAtAnyNumberOfWorkers) {
  struct crackly {
    const char* name;
    int rate;
    bool noise;
  };
  for (const crackly& t : {crackly{"box clicks", 44100, false}, crackly{"noise bursts", 22050, true}}) {
    const int64_t n = 2 * 1024 * ((t.rate * 48 + 24000) / 48000) + 3000;
    channelSet input{test::musicLike(n, t.rate, 40), test::musicLike(n, t.rate, 41)};
    if (t.noise)
      test::addNoiseBursts(input, 760, 42);
    else
      test::addBoxClicks(input, t.rate / 10, 43);
    channelSet plain = input;
    const int64_t expected = oracle::repairBursts(plain, t.rate, [](double) {});
    EXPECT_GT(expected, 0) << t.name;
    for (int workers : {1, 3, 8}) {
      channelSet fast = input;
      workerPool pool(workers);
      EXPECT_EQ(repairBursts(fast, t.rate, {}, &pool), expected) << t.name << ", " << workers << " workers";
      EXPECT_EQ(fast, plain) << t.name << ", " << workers << " workers";
    }
  }
}

// Burst repair works on several segments ahead of the one it repairs, so
// what one segment repairs must reach the next as if they came one after the
// other. Before every segment boundary a burst a few samples early, whose
// repair changes what the next segment reads; about PAD after it a second
// one, two samples short of PAD, one short (its high band is then too early,
// its low band just in time), exactly PAD, and more; the track ends early in
// its last segment, with a burst there too.
TEST(BurstsTest, RepairsAcrossSegmentBoundariesMatchThePlainTranscription) {
  const int rate = 22050;  // PAD 735, STEP 22, the peaks one sample before each burst
  const int64_t PAD = 735, SEG = 1024 * 22, segments = 7;
  const int64_t n = 2 * PAD + (segments - 1) * SEG + SEG / 5;
  channelSet input{test::musicLike(n, rate, 44), test::musicLike(n, rate, 45)};
  std::vector<int64_t> early, exactlyPadLater;
  for (int64_t k = 1; k < segments; ++k) {
    const int64_t first = PAD + k * SEG - 3, second = first + PAD + (k - 3);
    for (std::vector<float>& x : input) {
      crackle(x, first, rate, 0.3);
      crackle(x, second, rate, 0.3);
    }
    early.push_back(first);
    if (k == 3) exactlyPadLater.push_back(second);
  }
  for (std::vector<float>& x : input) crackle(x, n - PAD - 30, rate, 0.3);

  channelSet plain = input;
  std::vector<double> plainCalls;
  const int64_t expected = oracle::repairBursts(plain, rate, [&](double f) { plainCalls.push_back(f); });
  // The cases happen: every early burst and the one exactly PAD after its
  // neighbour are repaired.
  for (const std::vector<int64_t>* at : {&early, &exactlyPadLater})
    for (const int64_t t : *at) EXPECT_NE(plain[0][t - 1], input[0][t - 1]) << t;
  for (int workers : {1, 3, 8}) {
    channelSet fast = input;
    std::vector<double> calls;
    workerPool pool(workers);
    const int64_t repaired = repairBursts(fast, rate, [&](double f) { calls.push_back(f); }, &pool);
    EXPECT_EQ(repaired, expected) << workers << " workers";
    EXPECT_EQ(fast, plain) << workers << " workers";
    EXPECT_EQ(calls, plainCalls) << workers << " workers";
  }
}

TEST(BurstsTest, RemovesBurstsFromMusic) {
  const int rate = 44100;
  const int64_t n = 10 * rate;
  const std::vector<float> clean = test::musicLike(n, rate, 39);
  channelSet channels{clean, clean};
  int bursts = 0;
  for (int64_t at = 5000; at + 5000 < n; at += 20000, ++bursts)
    for (std::vector<float>& x : channels) crackle(x, at, rate, 0.2);
  const double before = test::snr(clean, channels[0]);
  const int64_t repaired = repairBursts(channels, rate, {});
  const double after = test::snr(clean, channels[0]);
  std::printf("repairBursts: %d bursts, %lld samples repaired, SNR %.1f dB before, %.1f dB after\n", bursts,
              static_cast<long long>(repaired), before, after);
  EXPECT_GE(repaired, 58 * bursts);
  EXPECT_GT(after, before + 10);
  // Every burst's centre changed, nothing far from a burst did.
  for (int64_t t = 0; t < n; ++t) {
    const int64_t offset = (t - 5000 + 10000) % 20000 - 10000;
    if (std::abs(offset) < 10 && t > 4000 && t + 5000 < n) {
      EXPECT_NE(channels[0][t], clean[t]) << t;
    } else if (std::abs(offset) > 60) {
      EXPECT_EQ(channels[0][t], clean[t]) << t;
    }
  }
}


// Both widths of the band filter against the scalar loop, bit for bit, over
// ranges whose ends fall inside and outside a vector.
TEST(BurstsTest, BandFiltersOfBothWidthsMatchTheScalarLoop) {
  test::noiseSource rnd(40);
  std::vector<double> mid(600), hLow(30), hHigh(30);
  for (double& x : mid) x = rnd.between(-1, 1);
  for (double& x : hLow) x = rnd.between(-0.2, 0.2);
  for (double& x : hHigh) x = rnd.between(-0.2, 0.2);
  std::vector<const restorationKernels*> sets = {&plainKernels()};
  if (wideKernels()) sets.push_back(wideKernels());
  for (const auto& [from, to] : {std::pair<int64_t, int64_t>{29, 571}, {40, 48}, {100, 107}}) {
    std::vector<double> low(600, -1.0), high(600, -1.0);
    for (int64_t i = from; i < to; ++i) {
      double l = hLow[0] * mid[i], h = hHigh[0] * mid[i];
      for (int64_t k = 1; k <= 29; ++k) {
        l += hLow[k] * (mid[i - k] + mid[i + k]);
        h += hHigh[k] * (mid[i - k] + mid[i + k]);
      }
      low[i] = std::fabs(l);
      high[i] = std::fabs(h);
    }
    for (const restorationKernels* k : sets) {
      std::vector<double> kl(600, -1.0), kh(600, -1.0);
      k->bands(hLow.data(), hHigh.data(), 29, mid.data(), from, to, kl.data(), kh.data());
      EXPECT_EQ(kl, low) << from << " " << to;
      EXPECT_EQ(kh, high) << from << " " << to;
    }
  }
}

}  // namespace
}  // namespace kavrimot

