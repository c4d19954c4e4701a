#include "dsp/clean.h"
#include "dsp/clean_internal.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "kernels/elementary.h"
#include "kernels/frame_kernels.h"
#include "kernels/rough_spectrum.h"
#include "runtime/workers.h"

namespace kavrimot {
namespace {

constexpr int64_t hop = 512;
constexpr double gainFloor = 0.44668359215096315;  // 10^(−0.35), about −7 dB

// Frames handled together between two points where the frame order matters.
// Four chunks of 128 frames of packed spectra and gains stay near 20 MB.
constexpr int64_t chunkFrames = 128;
constexpr int64_t sampleGrain = 4096;
// Transforms measured between two progress reports while the quiet passages
// are analysed.
constexpr int64_t analysisSlice = 256;

using bins = std::array<double, frameBins>;

int64_t frameStart(int64_t frame) { return frame * hop - frameLength; }

// Frames with at most this energy above 350 Hz count as digitally silent.
constexpr double silentEnergy = 1e-16;

// What is known of a frame's energy above 350 Hz: lower ≤ energy ≤ upper;
// once measured exactly, both are the energy itself.
struct frameEnergy {
  double lower = 0;
  double upper = std::numeric_limits<double>::infinity();
  bool exact = false;
};

// The smoothing kernel over nine bins and its sum.
struct kernel {
  double g[9];
  double sum = 0;
  kernel() {
    for (int m = 0; m < 9; ++m) {
      g[m] = expOf(-static_cast<double>((m - 4) * (m - 4)) / 4.5);
      sum += g[m];
    }
  }
};

// gainShare (0.65) × the kernel-smoothed raw gains of one frame: the part of its gains that
// does not depend on the previous frame. Beyond either end of the bin range the
// kernel repeats the end bin's raw gain.
void smoothedRawGains(const bins& magnitudes, const bins& noise, const bins& strength, const kernel& kern,
                      bins& out) {
  bestFrameKernels().smoothedRawGains(magnitudes.data(), noise.data(), strength.data(), gainFloor, kern.g, kern.sum,
                                      out.data());
}

// The frame-to-frame step: gains = gainCarry (0.35) · previous + smoothed part, except bins
// that are never cleaned, which get 1. `smoothed` may be `gains`.
void carryGains(const bins& previous, const bins& smoothed, const bins& strength, bins& gains) {
  bestFrameKernels().carryGains(previous.data(), smoothed.data(), strength.data(), gainCarry, gains.data());
}

// Puts frame `start` of x (n samples, windowed, zero outside the track) into dst.
void loadFrame(const float* x, int64_t n, int64_t start, double* dst) {
  const int64_t first = std::clamp<int64_t>(-start, 0, frameLength);
  const int64_t last = std::clamp<int64_t>(n - start, first, frameLength);
  std::fill(dst, dst + first, 0.0);
  bestFrameKernels().windowed(x + start + first, hannWindow.data() + first, last - first, dst + first);
  std::fill(dst + last, dst + frameLength, 0.0);
}

bool inside(int64_t n, int64_t start) { return start >= 0 && start + frameLength <= n; }

// A stereo frame: channel 0 as the real part, channel 1 as the imaginary part.
// Writes the channel-averaged magnitudes. A frame wholly inside the track is
// windowed as the transform reads it.
void measureStereo(const channelSet& channels, int64_t start, spectrum& z, bins& magnitudes) {
  const int64_t n = static_cast<int64_t>(channels[0].size());
  if (inside(n, start)) {
    windowedTransform2048(channels[0].data() + start, channels[1].data() + start, hannWindow.data(), z.real.data(),
                          z.imag.data());
  } else {
    loadFrame(channels[0].data(), n, start, z.real.data());
    loadFrame(channels[1].data(), n, start, z.imag.data());
    transform2048(z.real.data(), z.imag.data(), false);
  }
  bestFrameKernels().meanMagnitudes(z.real.data(), z.imag.data(), magnitudes.data());
}

// Two frames of a mono track in one transform; `second` may be absent.
void measureMonoPair(const std::vector<float>& x, int64_t startA, const int64_t* startB, spectrum& z,
                     bins& magnitudesA, bins* magnitudesB) {
  const int64_t n = static_cast<int64_t>(x.size());
  if (startB && inside(n, startA) && inside(n, *startB)) {
    windowedTransform2048(x.data() + startA, x.data() + *startB, hannWindow.data(), z.real.data(), z.imag.data());
  } else {
    loadFrame(x.data(), n, startA, z.real.data());
    if (startB)
      loadFrame(x.data(), n, *startB, z.imag.data());
    else
      z.imag.fill(0.0);
    transform2048(z.real.data(), z.imag.data(), false);
  }
  bestFrameKernels().magnitudePair(z.real.data(), z.imag.data(), magnitudesA.data(),
                                   magnitudesB ? magnitudesB->data() : nullptr);
}

// Measures transform unit u of a list of frames (given by frame number) into
// mags, one entry per frame: a stereo frame takes one transform, mono frames
// go two to a transform. z holds one record per unit. `then`, if given, runs
// on each frame's magnitudes right after they are measured.
void measureUnit(const channelSet& channels, const int64_t* frames, int64_t count, int64_t u,
                 std::vector<spectrum>& z, std::vector<bins>& mags, const std::function<void(bins&)>& then) {
  if (channels.size() == 2) {
    measureStereo(channels, frameStart(frames[u]), z[u], mags[u]);
    if (then) then(mags[u]);
    return;
  }
  const int64_t a = 2 * u;
  const bool pair = a + 1 < count;
  const int64_t startB = pair ? frameStart(frames[a + 1]) : 0;
  measureMonoPair(channels[0], frameStart(frames[a]), pair ? &startB : nullptr, z[u], mags[a],
                  pair ? &mags[a + 1] : nullptr);
  if (then) {
    then(mags[a]);
    if (pair) then(mags[a + 1]);
  }
}

int64_t unitCount(bool stereo, int64_t frames) { return stereo ? frames : (frames + 1) / 2; }

// Applies each frame's gains to its packed spectrum and transforms back.
// Afterwards z[u] holds the time signal of its frames, 2048 times too large
// and not yet weighted: the overlap-add multiplies each value by the synthesis
// window with the 1/2048 folded in, the same product the frame would
// otherwise take here in a pass of its own.
void resynthesiseUnit(bool stereo, int64_t count, int64_t u, const std::vector<bins>& gains,
                      std::vector<spectrum>& z) {
  spectrum& s = z[u];
  if (stereo) {
    // Both channels share the gains, so the packed spectrum takes them as it
    // is, on its way into the transform.
    transform2048(s.real.data(), s.imag.data(), true, gains[u].data());
    return;
  }
  // Each frame of the pair has its own gains: split, scale, pack again.
  const bins& ga = gains[2 * u];
  const bins& gb = 2 * u + 1 < count ? gains[2 * u + 1] : gains[2 * u];
  for (int k = 0; k < frameBins; ++k) {
    const int mirror = (frameLength - k) & (frameLength - 1);
    const splitBin b = split(s.real.data(), s.imag.data(), k);
    const double ar = ga[k] * b.ar, ai = ga[k] * b.ai, br = gb[k] * b.br, bi = gb[k] * b.bi;
    s.real[k] = ar - bi;
    s.imag[k] = ai + br;
    s.real[mirror] = ar + bi;
    s.imag[mirror] = br - ai;
  }
  transform2048(s.real.data(), s.imag.data(), true);
}

// The frames of one stretch of the cleaning pass and their working data.
struct chunk {
  int64_t first = 0;
  int64_t count = 0;  // 0: no such chunk
  std::vector<int64_t> numbers;
  std::vector<spectrum> units;
  std::vector<bins> mags;  // magnitudes, then the smoothed raw gains, then the gains
};

}  // namespace

int64_t cleaningFrameCount(int64_t n) { return (n + 2559) / hop; }

int64_t keptFrameCount(int64_t candidates) { return (12 * candidates + 99) / 100; }

std::vector<int64_t> quietestFrames(const std::vector<double>& energy, std::vector<int64_t> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](int64_t a, int64_t b) { return energy[a] < energy[b]; });
  candidates.resize(static_cast<size_t>(keptFrameCount(static_cast<int64_t>(candidates.size()))));
  return candidates;
}

double rawGain(double magnitude, double noise, double strength) {
  return rawGainOf(magnitude, noise, strength, gainFloor);
}

void frameGains(const bins& magnitudes, const bins& noise, const bins& strength, bins& gains) {
  const kernel kern;
  bins smoothed;
  smoothedRawGains(magnitudes, noise, strength, kern, smoothed);
  carryGains(gains, smoothed, strength, gains);
}

namespace {

// The stage in its three parts, as the progress line names them: analysing
// quiet passages, building the noise profile, cleaning high frequencies.
class spectralCleaner {
 public:
  spectralCleaner(const channelSet& channels, int rate, const progressCallback& progress, workerPool& crew)
      : channels_(channels),
        rate_(rate),
        progress_(progress),
        crew_(crew),
        n_(static_cast<int64_t>(channels[0].size())),
        stereo_(channels.size() == 2),
        frames_(cleaningFrameCount(n_)),
        scratch_(static_cast<size_t>(crew.size())) {
    for (int k = 0; k < frameBins; ++k) {
      strength_[k] = noiseStrength(static_cast<double>(static_cast<int64_t>(k) * rate) * (1.0 / frameLength));
      noise_[k] = 0.0;
      previous_[k] = 1.0;
    }
  }

  cleanResult run() {
    analyseQuietPassages(true);
    if (crew_.stopped()) return {};
    buildNoiseProfile();
    if (crew_.stopped()) return {};
    cleanHighFrequencies();
    if (crew_.stopped()) return {};
    return std::move(result_);
  }

  quietFrames analyse(bool rough) {
    analyseQuietPassages(rough);
    return {std::move(kept_), transforms_};
  }

  std::vector<double> exactEnergies() {
    energy_.assign(static_cast<size_t>(frames_), frameEnergy{});
    crew_.run(unitCount(stereo_, frames_), [&](int64_t u, int worker) { measureEnergies(u, scratch_[worker]); });
    std::vector<double> e;
    for (const frameEnergy& f : energy_) e.push_back(f.lower);
    return e;
  }

 private:
  // The frames that build the profile: the candidates (frames wholly inside
  // the track, not digitally silent) with the lowest energy above 350 Hz,
  // equal energies in frame order. Every frame gets a cheap bracket of its
  // energy first; only frames whose rank the brackets leave open are
  // measured exactly, and the choice is the one exact energies of all frames
  // give. Beside the last slice the output arrays are zero-filled and the
  // window sum written, one task each: passes over memory that would
  // otherwise hold everyone up later. Each of them takes about as long as a
  // quarter of all the brackets, so the last slice is the second half of the
  // frames: the other threads bracket them meanwhile instead of waiting.
  // The frames before go in slices so that the progress moves while they are
  // measured.
  void analyseQuietPassages(bool rough) {
    energy_.assign(static_cast<size_t>(frames_), frameEnergy{});
    const int64_t units = unitCount(stereo_, frames_);
    const int64_t unitsPerTask = rough ? 16 : 64;  // a bracket costs a fraction of a measurement
    for (int64_t sliceStart = 0, sliceEnd = 0; sliceStart < units; sliceStart = sliceEnd) {
      const bool last = sliceStart >= units / 2 || sliceStart + analysisSlice >= units;
      sliceEnd = last ? units : sliceStart + analysisSlice;
      const int64_t fills = last ? static_cast<int64_t>(channels_.size()) + 1 : 0;
      if (fills) result_.channels.resize(channels_.size());
      const int64_t tasks = fills + (sliceEnd - sliceStart + unitsPerTask - 1) / unitsPerTask;
      crew_.run(tasks, [&](int64_t task, int worker) {
        if (task < fills) return prepareOutput(task);
        const int64_t first = sliceStart + (task - fills) * unitsPerTask;
        for (int64_t u = first; u < std::min(sliceEnd, first + unitsPerTask); ++u)
          rough ? bracketEnergies(u) : measureEnergies(u, scratch_[worker]);
      });
      if (crew_.stopped()) return;
      const int64_t sliceFrames = stereo_ ? sliceEnd : std::min(frames_, 2 * sliceEnd);
      for (int64_t i = stereo_ ? sliceStart : 2 * sliceStart; i < sliceFrames && !crew_.stopped(); ++i)
        progress_(static_cast<int>(16 + 11 * i / frames_), stageQuiet);
    }
    chooseQuietest();
  }

  bool wholeInside(int64_t i) const { return frameStart(i) >= 0 && i * hop <= n_; }

  int lowBin() const { return (716800 + rate_ - 1) / rate_; }

  // Brackets of the energies of transform unit u's frames that lie wholly
  // inside the track. A mono frame whose partner in the exact measurement
  // hangs over the end stays unbracketed.
  void bracketEnergies(int64_t u) {
    energyBounds b[2];
    if (stereo_) {
      if (!wholeInside(u)) return;
      const int64_t s = frameStart(u);
      roughEnergies(channels_[0].data() + s, channels_[1].data() + s, true, lowBin(), b);
      energy_[u] = {b[0].lower, b[0].upper, false};
      return;
    }
    const int64_t f = 2 * u;
    const bool pair = f + 1 < frames_;
    if (!wholeInside(f) || (pair && !wholeInside(f + 1))) return;
    const float* x = channels_[0].data();
    roughEnergies(x + frameStart(f), pair ? x + frameStart(f + 1) : nullptr, false, lowBin(), b);
    energy_[f] = {b[0].lower, b[0].upper, false};
    if (pair) energy_[f + 1] = {b[1].lower, b[1].upper, false};
  }

  // From the brackets to the kept frames, in their sorted order. Frames whose
  // bracket straddles the silence threshold are measured, which settles the
  // candidates and K. At least K candidates lie at or below T, the K-th
  // smallest upper bound, so a candidate whose lower bound exceeds T sorts
  // after K others and is not kept; the rest are measured and sorted. Where
  // more than 3·K remain (many equal energies, or brackets too wide to tell
  // frames apart), every candidate is measured, as without brackets.
  void chooseQuietest() {
    std::vector<int64_t> unsure;
    for (int64_t i = 0; i < frames_; ++i) {
      const frameEnergy& e = energy_[i];
      if (wholeInside(i) && !e.exact && e.lower <= silentEnergy && e.upper > silentEnergy) unsure.push_back(i);
    }
    measureExactly(unsure);
    if (crew_.stopped()) return;
    std::vector<int64_t> candidates;
    for (int64_t i = 0; i < frames_; ++i)
      if (wholeInside(i) && energy_[i].lower > silentEnergy) candidates.push_back(i);
    const int64_t keep = keptFrameCount(static_cast<int64_t>(candidates.size()));
    if (keep == 0) return;

    std::vector<double> uppers;
    uppers.reserve(candidates.size());
    for (int64_t i : candidates) uppers.push_back(energy_[i].upper);
    std::nth_element(uppers.begin(), uppers.begin() + (keep - 1), uppers.end());
    const double bound = uppers[keep - 1];
    std::vector<int64_t> possible;
    for (int64_t i : candidates)
      if (energy_[i].lower <= bound) possible.push_back(i);
    if (static_cast<int64_t>(possible.size()) > 3 * keep) possible = candidates;
    if (stereo_) keepMagnitudesOf(possible);
    measureExactly(possible);
    if (crew_.stopped()) return;

    std::stable_sort(possible.begin(), possible.end(),
                     [&](int64_t a, int64_t b) { return energy_[a].lower < energy_[b].lower; });
    possible.resize(static_cast<size_t>(keep));
    kept_ = std::move(possible);
  }

  // A stereo frame's magnitudes are the same whenever it is measured, so
  // those of the possible frames are kept for the profile: of as many as fit
  // in the room the cleaning pass's four chunks take later, those with the
  // lowest upper bounds, the likeliest to be kept.
  void keepMagnitudesOf(const std::vector<int64_t>& possible) {
    const size_t room = 4 * (chunkFrames * sizeof(bins) + unitCount(stereo_, chunkFrames) * sizeof(spectrum));
    std::vector<int64_t> chosen;
    for (int64_t i : possible)
      if (!energy_[i].exact) chosen.push_back(i);
    const size_t fit = std::min(chosen.size(), room / sizeof(bins));
    std::nth_element(chosen.begin(), chosen.begin() + fit, chosen.end(),
                     [&](int64_t a, int64_t b) { return energy_[a].upper < energy_[b].upper; });
    slot_.assign(static_cast<size_t>(frames_), -1);
    for (size_t j = 0; j < fit; ++j) slot_[chosen[j]] = static_cast<int32_t>(j);
    for (size_t j = 0; j < fit; j += storedBlock) stored_.emplace_back(std::min(storedBlock, fit - j));
  }

  int32_t slotOf(int64_t frame) const { return slot_.empty() ? -1 : slot_[frame]; }

  bins& storedAt(int32_t slot) { return stored_[slot / storedBlock][slot % storedBlock]; }

  // Measures the listed frames (in ascending order) that are not yet known
  // exactly, unit by unit.
  void measureExactly(const std::vector<int64_t>& frames) {
    std::vector<int64_t> units;
    for (int64_t i : frames) {
      if (energy_[i].exact) continue;
      const int64_t u = stereo_ ? i : i / 2;
      if (units.empty() || units.back() != u) units.push_back(u);
    }
    transforms_ += static_cast<int64_t>(units.size());
    crew_.run(static_cast<int64_t>(units.size()),
              [&](int64_t j, int worker) { measureEnergies(units[j], scratch_[worker]); });
  }

  // Output array i: a channel as n zeros, or (after the channels) the window
  // sum.
  void prepareOutput(int64_t i) {
    if (i < static_cast<int64_t>(channels_.size())) return result_.channels[i].assign(static_cast<size_t>(n_), 0.0f);
    writeWindowSum();
  }

  // Every sample lies in four frames, at frame positions r + 1536, r + 1024,
  // r + 512 and r (r = the sample's place in its hop), in that frame order,
  // the track's first and last samples too. So the float32 sum of the squared
  // window over them, taken frame after frame from 0, depends on r alone: it
  // is worked out once per position in the hop, exactly as the frames would
  // add it up, and repeated.
  void writeWindowSum() {
    float oneHop[hop];
    for (int64_t r = 0; r < hop; ++r) {
      float v = 0.0f;
      for (int64_t t = r + frameLength - hop; t >= 0; t -= hop)
        v = static_cast<float>(static_cast<double>(v) + hannWindow[t] * hannWindow[t]);
      oneHop[r] = v;
    }
    std::vector<float>& out = result_.windowSum;
    out.clear();
    out.reserve(static_cast<size_t>(n_));  // appended hop by hop: no zeros written first
    for (int64_t s = 0; s < n_; s += hop) out.insert(out.end(), oneHop, oneHop + std::min(hop, n_ - s));
  }

  // The exact energies of transform unit u: one stereo frame, or two mono
  // frames.
  void measureEnergies(int64_t u, spectrum& z) {
    const int low = lowBin();
    const auto energyOf = [&](const bins& m) {
      double e = 0;
      for (int k = low; k < frameBins; ++k) e += m[k] * m[k];
      return frameEnergy{e, e, true};
    };
    bins a;
    bins b;
    if (stereo_) {
      measureStereo(channels_, frameStart(u), z, a);
      energy_[u] = energyOf(a);
      if (const int32_t slot = slotOf(u); slot >= 0) storedAt(slot) = a;
      return;
    }
    const int64_t f = 2 * u;
    const int64_t second = frameStart(f + 1);
    const bool pair = f + 1 < frames_;
    measureMonoPair(channels_[0], frameStart(f), pair ? &second : nullptr, z, a, &b);
    energy_[f] = energyOf(a);
    if (pair) energy_[f + 1] = energyOf(b);
  }

  // The mean magnitude spectrum of the quietest frames, summed in their
  // sorted order. Frames whose magnitudes the analysis kept are not measured
  // again; the others (on a mono track all, two to a transform in their
  // sorted order) go through the first chunk. The chunks come once they are
  // needed, the rest once the kept magnitudes are gone.
  void buildNoiseProfile() {
    const std::vector<int64_t> kept = std::move(kept_);
    std::vector<frameEnergy>().swap(energy_);
    progress_(27, stageNoiseProfile);
    const int64_t keptCount = static_cast<int64_t>(kept.size());
    std::vector<int64_t> measuring(static_cast<size_t>(chunkFrames));
    for (int64_t j0 = 0; j0 < keptCount; j0 += chunkFrames) {
      const int64_t count = std::min(chunkFrames, keptCount - j0);
      int64_t todo = 0;
      for (int64_t j = j0; j < j0 + count; ++j)
        if (slotOf(kept[j]) < 0) measuring[todo++] = kept[j];
      if (todo > 0) allocate(chunks_[0]);
      crew_.runBlocks(unitCount(stereo_, todo), 2, [&](int64_t begin, int64_t end, int) {
        for (int64_t u = begin; u < end; ++u)
          measureUnit(channels_, measuring.data(), todo, u, chunks_[0].units, chunks_[0].mags, nullptr);
      });
      if (crew_.stopped()) return;
      int64_t next = 0;
      for (int64_t j = j0; j < j0 + count; ++j) {
        const int32_t slot = slotOf(kept[j]);
        const bins& m = slot >= 0 ? storedAt(slot) : chunks_[0].mags[next++];
        for (int k = 0; k < frameBins; ++k) noise_[k] += m[k] / static_cast<double>(keptCount);
        progress_(static_cast<int>(27 + 6 * j / keptCount), stageNoiseProfile);
        if (crew_.stopped()) return;  // the profile is dropped with the track
      }
    }
    std::vector<std::vector<bins>>().swap(stored_);
    std::vector<int32_t>().swap(slot_);
    for (chunk& c : chunks_) allocate(c);
  }

  void allocate(chunk& c) const {
    c.numbers.resize(static_cast<size_t>(chunkFrames));
    c.units.resize(static_cast<size_t>(unitCount(stereo_, chunkFrames)));
    c.mags.resize(static_cast<size_t>(chunkFrames));
  }

  // Frame by frame, with weighted overlap-add. The chunks of frames go
  // through as a pipeline, in one hand-off to the pool per chunk: while chunk
  // c is measured, one thread carries the gains through chunk c − 1 from frame
  // to frame, others transform chunk c − 2 back, and others add chunk c − 3
  // into the output in frame order, each on its own samples.
  void cleanHighFrequencies() {
    for (int t = 0; t < frameLength; ++t)
      window_[t] = hannWindow[t] * (1.0 / frameLength);  // exact: the scale is a power of two
    const int64_t chunkCount = (frames_ + chunkFrames - 1) / chunkFrames;
    auto slot = [&](int64_t c) -> chunk& { return chunks_[c % 4]; };
    for (int64_t c = 0; c < chunkCount + 3; ++c) {
      chunk& measured = slot(c);
      chunk& carried = slot(c + 3);  // c − 1
      chunk& rebuilt = slot(c + 2);  // c − 2
      chunk& added = slot(c + 1);    // c − 3
      measured.first = c * chunkFrames;
      measured.count = c < chunkCount ? std::min(chunkFrames, frames_ - measured.first) : 0;
      for (int64_t j = 0; j < measured.count; ++j) measured.numbers[j] = measured.first + j;

      // Neighbouring frames share three quarters of their samples: a worker
      // takes a few in a row so that they come from its own cache.
      constexpr int64_t unitsPerTask = 4;
      const int64_t measuring = unitCount(stereo_, measured.count);
      const int64_t rebuilding = unitCount(stereo_, rebuilt.count);
      const int64_t frameItems = 1 + measuring + rebuilding;
      const int64_t frameTasks = (frameItems + unitsPerTask - 1) / unitsPerTask;
      const std::pair<int64_t, int64_t> span = samplesOf(added);
      const int64_t from = span.first;  // named, not bound: see the burst repair's note
      const int64_t to = span.second;
      const int64_t addTasks = (to - from + sampleGrain - 1) / sampleGrain;
      // The additions, which wait on memory, are spread evenly among the
      // transforms, which wait on arithmetic, so that the threads do not all
      // stream memory at once; the carry-over, the one long chain, comes first.
      const int64_t tasks = frameTasks + addTasks;
      crew_.run(tasks, [&](int64_t task, int) {
        const int64_t addsBefore = task * addTasks / tasks;
        if ((task + 1) * addTasks / tasks > addsBefore) {
          const int64_t begin = from + addsBefore * sampleGrain;
          return addFrames(added, begin, std::min(to, begin + sampleGrain));
        }
        const int64_t frameTask = task - addsBefore;
        for (int64_t item = frameTask * unitsPerTask; item < std::min(frameItems, (frameTask + 1) * unitsPerTask);
             ++item) {
          if (item == 0) {
            carryGains(carried);
          } else if (item <= measuring) {
            measureRawGains(measured, item - 1);
          } else {
            resynthesiseUnit(stereo_, rebuilt.count, item - 1 - measuring, rebuilt.mags, rebuilt.units);
          }
        }
      });
      if (crew_.stopped()) return;
      for (int64_t j = added.first; j < added.first + added.count && !crew_.stopped(); ++j)
        progress_(static_cast<int>(33 + 37 * j / frames_), stageHighFrequencies);
      added.count = 0;  // its slot is measured next
    }
  }

  // The samples a chunk's frames cover within the track; empty for no chunk.
  std::pair<int64_t, int64_t> samplesOf(const chunk& k) const {
    if (k.count == 0) return {0, 0};
    return {std::max<int64_t>(0, frameStart(k.first)),
            std::min<int64_t>(n_, frameStart(k.first + k.count - 1) + frameLength)};
  }

  // Each frame's magnitudes become the part of its gains that does not depend
  // on the frame before.
  void measureRawGains(chunk& measured, int64_t u) {
    const std::function<void(bins&)> smooth = [&](bins& m) { smoothedRawGains(m, noise_, strength_, kern_, m); };
    measureUnit(channels_, measured.numbers.data(), measured.count, u, measured.units, measured.mags, smooth);
  }

  // The frame-to-frame step, in frame order, each frame's smoothed part
  // becoming its gains in place.
  void carryGains(chunk& carried) {
    const bins* previous = &previous_;
    for (int64_t j = 0; j < carried.count; ++j) {
      kavrimot::carryGains(*previous, carried.mags[j], strength_, carried.mags[j]);
      previous = &carried.mags[j];
    }
    if (carried.count > 0) previous_ = *previous;
  }

  // Adds the chunk's frames, weighted by the synthesis window, into the
  // float32 outputs at samples [a, b), frame after frame at every sample. The
  // frames start on multiples of the hop, so each hop of samples lies in the
  // same few frames throughout; it takes their terms in one pass.
  void addFrames(const chunk& added, int64_t a, int64_t b) {
    const int64_t j0 = added.first, jEnd = added.first + added.count;
    for (int64_t s = a; s < b;) {
      const int64_t e = std::min(b, (s / hop + 1) * hop);
      const int64_t latest = (s + frameLength) / hop;  // the last frame starting at or before s
      const int64_t first = std::max(j0, latest - (frameLength / hop - 1));
      const int64_t last = std::min(jEnd - 1, latest);
      constexpr int most = frameLength / hop;
      const double* terms[most];
      const double* weights[most];
      const int count = static_cast<int>(std::max<int64_t>(0, last - first + 1));
      for (int t = 0; t < count; ++t) weights[t] = window_ + (s - frameStart(first + t));
      for (size_t ch = 0; ch < channels_.size(); ++ch) {
        for (int t = 0; t < count; ++t) {
          const int64_t j = first + t - j0;
          const spectrum& z = added.units[stereo_ ? j : j / 2];
          const double* y = (stereo_ ? ch == 1 : j % 2 == 1) ? z.imag.data() : z.real.data();
          terms[t] = y + (s - frameStart(first + t));
        }
        bestFrameKernels().addInto(result_.channels[ch].data() + s, terms, weights, count, e - s);
      }
      s = e;
    }
  }

  const channelSet& channels_;
  const int rate_;
  const progressCallback& progress_;
  workerPool& crew_;
  const int64_t n_;
  const bool stereo_;
  const int64_t frames_;
  bins strength_;
  bins noise_;
  bins previous_;
  const kernel kern_;
  std::vector<spectrum> scratch_;  // one per thread, for the analysis
  std::vector<frameEnergy> energy_;
  std::vector<int64_t> kept_;  // the profile's frames, in their sorted order
  int64_t transforms_ = 0;     // exact transforms beyond the brackets
  // Magnitudes kept for the profile, by slot, in blocks: memory handed back
  // in small pieces leaves the allocator's later choices as they were.
  static constexpr size_t storedBlock = 64;
  std::vector<std::vector<bins>> stored_;
  std::vector<int32_t> slot_;  // by frame: its slot in stored_, or −1
  chunk chunks_[4];
  double window_[frameLength];  // the synthesis window with the inverse transform's 1/2048
  cleanResult result_;
};

}  // namespace

cleanResult cleanSpectrum(const channelSet& channels, int rate, const progressCallback& progress, workerPool* pool) {
  const stageCrew crew(pool);
  return spectralCleaner(channels, rate, progress, *crew).run();
}

quietFrames findQuietFrames(const channelSet& channels, int rate, bool rough, workerPool* pool) {
  const stageCrew crew(pool);
  const progressCallback ignore = [](int, stage) {};
  return spectralCleaner(channels, rate, ignore, *crew).analyse(rough);
}

std::vector<double> frameEnergies(const channelSet& channels, int rate, workerPool* pool) {
  const stageCrew crew(pool);
  const progressCallback ignore = [](int, stage) {};
  return spectralCleaner(channels, rate, ignore, *crew).exactEnergies();
}

}  // namespace kavrimot
