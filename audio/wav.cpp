#include "audio/wav.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/errors.h"
#include "runtime/processor.h"
#include "runtime/workers.h"
#include "platform/random.h"

namespace kavrimot {

namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The common tail of the KSDATAFORMAT_SUBTYPE GUIDs of WAVE_FORMAT_EXTENSIBLE.
const uint8_t subtypeTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

error readWAV(const uint8_t* bytes, size_t size, wavData& out) {
  out = wavData();
  if (size < 44 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return errWav;

  const uint8_t* fmt = nullptr;
  size_t fmtSize = 0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  bool haveData = false;
  for (size_t offset = 12; size - offset >= 8;) {
    const uint8_t* head = bytes + offset;
    const uint64_t chunkSize = get32(head + 4);
    if (chunkSize > size - offset - 8) return errWav;
    const uint8_t* body = head + 8;
    if (std::memcmp(head, "data", 4) == 0) {
      if (!haveData) {
        haveData = true;
        data = body;
        dataSize = static_cast<size_t>(chunkSize);
      }
    } else if (std::memcmp(head, "fmt ", 4) == 0) {
      fmt = body;
      fmtSize = static_cast<size_t>(chunkSize);
    }
    const uint64_t next = offset + 8 + chunkSize + (chunkSize & 1);
    if (next >= size) break;
    offset = static_cast<size_t>(next);
  }
  if (!fmt || fmtSize < 16 || !haveData || dataSize == 0) return errWav;

  uint32_t code = get16(fmt);
  const int channels = get16(fmt + 2);
  const uint32_t rate = get32(fmt + 4);
  const int align = get16(fmt + 12);
  const int bits = get16(fmt + 14);
  if (code == 0xFFFE) {
    if (fmtSize < 40 || get16(fmt + 16) < 22 || std::memcmp(fmt + 28, subtypeTail, 12) != 0) return errWav;
    code = get32(fmt + 24);
  }
  if (channels == 0 || channels > 2) return errChannels;
  if (rate < 8000 || rate > 192000) return errWav;
  const bool pcm = code == 1 && (bits == 16 || bits == 24 || bits == 32);
  const bool ieee = code == 3 && bits == 32;
  if (!pcm && !ieee) return errWav;
  const int bytesPerSample = bits / 8;
  if (align != channels * bytesPerSample) return errWav;
  if (dataSize % static_cast<size_t>(align) != 0) return errWav;

  const size_t frames = dataSize / static_cast<size_t>(align);
  // Long tracks convert in blocks side by side, after each channel's array
  // is made (zeroed) beside the others.
  constexpr size_t readBlock = 1 << 16;
  const size_t blocks = (frames + readBlock - 1) / readBlock;
  workerPool pool(blocks > 1 ? stageWorkers() : 1);
  channelSet set(static_cast<size_t>(channels));
  pool.run(channels, [&](int64_t c, int) { set[static_cast<size_t>(c)].resize(frames); });
  std::atomic<bool> invalid{false};
  // One loop per sample format, so that the format is not decided anew at
  // every sample; `convert` returns false for a sample the file may not hold.
  const auto convertAll = [&](auto convert) {
    pool.run(static_cast<int64_t>(blocks), [&](int64_t b, int) {
      const size_t end = std::min(frames, (static_cast<size_t>(b) + 1) * readBlock);
      for (size_t f = static_cast<size_t>(b) * readBlock; f < end; ++f) {
        const uint8_t* frame = data + f * static_cast<size_t>(align);
        for (int c = 0; c < channels; ++c) {
          if (!convert(frame + c * bytesPerSample, set[static_cast<size_t>(c)][f])) {
            invalid.store(true, std::memory_order_relaxed);
            return;
          }
        }
      }
    });
  };
  if (ieee) {
    convertAll([](const uint8_t* p, float& v) {
      const uint32_t word = get32(p);
      std::memcpy(&v, &word, 4);
      return !std::isnan(v) && std::fabs(v) <= 32.0f;
    });
  } else if (bits == 16) {
    convertAll([](const uint8_t* p, float& v) {
      v = static_cast<float>(static_cast<double>(static_cast<int16_t>(get16(p))) * 0x1.0p-15);
      return true;
    });
  } else if (bits == 24) {
    convertAll([](const uint8_t* p, float& v) {
      const uint32_t word = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                            (static_cast<uint32_t>(p[2]) << 24);
      v = static_cast<float>(static_cast<double>(static_cast<int32_t>(word)) * 0x1.0p-31);
      return true;
    });
  } else {
    convertAll([](const uint8_t* p, float& v) {
      v = static_cast<float>(static_cast<double>(static_cast<int32_t>(get32(p))) * 0x1.0p-31);
      return true;
    });
  }
  if (invalid.load()) return errWav;
  out.channels = std::move(set);
  out.format = outputFormat{static_cast<int>(rate), bits, static_cast<int>(code)};
  return {};
}

std::array<uint8_t, 44> wavHeader(uint32_t dataSize, int channels, int rate, int bits, int format) {
  std::array<uint8_t, 44> h{};
  const auto ch = static_cast<uint32_t>(channels);
  const auto r = static_cast<uint32_t>(rate);
  const auto b = static_cast<uint32_t>(bits);
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, 36 + dataSize + (dataSize & 1));
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, static_cast<uint32_t>(format));
  put16(h.data() + 22, ch);
  put32(h.data() + 24, r);
  put32(h.data() + 28, ch * r * b / 8);
  put16(h.data() + 32, ch * b / 8);
  put16(h.data() + 34, b);
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, dataSize);
  return h;
}

namespace {

constexpr size_t blockFrames = 4096;
// Blocks whose samples are converted together, spread over the threads: about
// a megabyte of 16-bit stereo. While one group is converted, a task of the
// same batch writes the group before it.
constexpr size_t groupBlocks = 64;

// Triangular dither for `count` samples: the difference of two uniform
// numbers each. Four generators take turns, so that their sequences, each a
// chain of dependent steps, overlap in the processor.
class ditherSource {
 public:
  static constexpr int lanes = 4;
  explicit ditherSource(uint64_t seed)
      : lane_{platform::uniformSource(seed), platform::uniformSource(seed ^ 0x9E3779B97F4A7C15ull),
              platform::uniformSource(seed ^ 0xD1B54A32D192ED03ull), platform::uniformSource(seed ^ 0x8CB92BA72F3D8DD7ull)} {}

  void fill(double* d, size_t count) {
    size_t i = 0;
    for (; i + lanes <= count; i += lanes)
      for (int l = 0; l < lanes; ++l) d[i + l] = draw(lane_[l]);
    for (int l = 0; i < count; ++i, ++l) d[i] = draw(lane_[l]);
  }

 private:
  static double draw(platform::uniformSource& random) {
    const double u1 = random.uniform53();
    return u1 - random.uniform53();
  }
  platform::uniformSource lane_[lanes];
};

// Integer PCM of `bytes` bytes a sample, interleaved, with triangular dither
// from `dither` (one value per sample); digital silence stays silent.
// Returns the end of the bytes written.
template <size_t bytes>
uint8_t* convertPCM(const channelSet& channels, size_t start, size_t end, const double* dither, uint8_t* p) {
  const size_t count = channels.size();
  constexpr double scale = static_cast<double>(uint64_t{1} << (8 * bytes - 1));
  for (size_t f = start; f < end; ++f) {
    for (size_t c = 0; c < count; ++c) {
      const float x = channels[c][f];
      const double d = x != 0.0f ? *dither : 0.0;
      ++dither;
      // Rounded down after clamping, which gives the same as clamping after:
      // the bounds are whole numbers. Without a branch on the sign, which the
      // dither makes unpredictable.
      const double v = std::min(std::max(d + static_cast<double>(x) * scale + 0.5, -scale), scale - 1.0);
      int64_t whole = static_cast<int64_t>(v);
      whole -= static_cast<double>(whole) > v;
      const auto word = static_cast<uint32_t>(whole);
      for (size_t k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(word >> (8 * k));
      p += bytes;
    }
  }
  return p;
}

#if KAVRIMOT_X86_VECTORS
// 16-bit PCM of one or two channels, four samples at a time, exactly as
// convertPCM<2> converts them: the same sums, the same clamping (NaN passes
// through both bounds, as with std::max and std::min in that order), floor
// in place of the truncation and step down, and the low 16 bits of each
// result kept.
[[gnu::target("avx"), gnu::always_inline]] inline void fourSamples16(__m128 samples, const double*& dither,
                                                                    uint8_t*& p) {
  const __m256d x = _mm256_cvtps_pd(samples);
  const __m256d d = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_NEQ_UQ), _mm256_loadu_pd(dither));
  dither += 4;
  const __m256d y = _mm256_add_pd(_mm256_add_pd(d, _mm256_mul_pd(x, _mm256_set1_pd(32768.0))), _mm256_set1_pd(0.5));
  const __m256d v = _mm256_min_pd(_mm256_set1_pd(32767.0), _mm256_max_pd(_mm256_set1_pd(-32768.0), y));
  const __m128i lowHalves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                   _mm_shuffle_epi8(_mm256_cvttpd_epi32(_mm256_floor_pd(v)), lowHalves));
  p += 8;
}

[[gnu::target("avx")]] uint8_t* convert16Wide(const channelSet& channels, size_t start, size_t end,
                                              const double* dither, uint8_t* p) {
  size_t f = start;
  if (channels.size() == 2) {
    const float* left = channels[0].data();
    const float* right = channels[1].data();
    for (; f + 2 <= end; f += 2) fourSamples16(_mm_setr_ps(left[f], right[f], left[f + 1], right[f + 1]), dither, p);
  } else if (channels.size() == 1) {
    const float* mono = channels[0].data();
    for (; f + 4 <= end; f += 4) fourSamples16(_mm_loadu_ps(mono + f), dither, p);
  }
  return convertPCM<2>(channels, f, end, dither, p);
}

const auto convert16 = processorHasAvx() ? convert16Wide : convertPCM<2>;
#else
const auto convert16 = convertPCM<2>;
#endif

}  // namespace

pcm16Conversion plainPCM16() { return convertPCM<2>; }

pcm16Conversion widePCM16() {
#if KAVRIMOT_X86_VECTORS
  if (processorHasAvx()) return convert16Wide;
#endif
  return nullptr;
}

namespace {

// 32-bit float, interleaved, as it is.
uint8_t* convertFloat(const channelSet& channels, size_t start, size_t end, uint8_t* p) {
  const size_t count = channels.size();
  for (size_t f = start; f < end; ++f) {
    for (size_t c = 0; c < count; ++c) {
      uint32_t word;
      std::memcpy(&word, &channels[c][f], 4);
      put32(p, word);
      p += 4;
    }
  }
  return p;
}

// Frames [start, end) into p, interleaved, dithered from a generator seeded
// with `seed` when integer. Returns the end of the bytes written.
uint8_t* convertFrames(const channelSet& channels, size_t start, size_t end, int bits, int format, uint64_t seed,
                       std::vector<double>& dither, uint8_t* p) {
  if (format != 1) return convertFloat(channels, start, end, p);
  dither.resize((end - start) * channels.size());
  ditherSource(seed).fill(dither.data(), dither.size());
  switch (bits) {
    case 16:
      return convert16(channels, start, end, dither.data(), p);
    case 24:
      return convertPCM<3>(channels, start, end, dither.data(), p);
    default:
      return convertPCM<4>(channels, start, end, dither.data(), p);
  }
}

}  // namespace

error writeWAV(byteWriter& out, const channelSet& channels, int rate, int bits, int format) {
  const size_t frames = channels[0].size();
  const size_t count = channels.size();
  const size_t bytesPerSample = static_cast<size_t>(bits / 8);
  const size_t dataSize = count * frames * bytesPerSample;
  const auto header = wavHeader(static_cast<uint32_t>(dataSize), static_cast<int>(count), rate, bits, format);
  if (error e = out.write(header.data(), header.size())) return e;

  // Every block draws its dither from a generator of its own, seeded from one
  // unpredictable value and the block's number, so blocks convert on any
  // thread in any order; the dither is not meant to be reproducible.
  const uint64_t seed = platform::secureRandom64();
  const size_t blocks = (frames + blockFrames - 1) / blockFrames;
  const size_t groups = (blocks + groupBlocks - 1) / groupBlocks;
  const size_t blockBytes = count * blockFrames * bytesPerSample;
  // Two groups' worth of bytes: the one being converted and the one being written.
  struct groupBuffer {
    std::vector<uint8_t> bytes;
    std::vector<size_t> filled = std::vector<size_t>(groupBlocks);
    size_t blocks = 0;
  };
  groupBuffer buffers[2];
  for (groupBuffer& b : buffers) b.bytes.resize(blockBytes * std::min(groupBlocks, std::max<size_t>(blocks, 1)));
  const auto writeGroup = [&](const groupBuffer& b) -> error {
    for (size_t i = 0; i < b.blocks; ++i)
      if (error e = out.write(b.bytes.data() + i * blockBytes, b.filled[i])) return e;
    return {};
  };

  workerPool pool(blocks > 1 ? stageWorkers() : 1);
  std::vector<std::vector<double>> dither(pool.size());  // one per thread
  error failure;
  for (size_t g = 0; g <= groups; ++g) {
    groupBuffer& converting = buffers[g % 2];
    const groupBuffer& writing = buffers[(g + 1) % 2];
    const size_t first = g * groupBlocks;
    converting.blocks = g < groups ? std::min(groupBlocks, blocks - first) : 0;
    const int64_t writes = g > 0 ? 1 : 0;  // task 0 writes the group before, handed out first
    pool.run(writes + static_cast<int64_t>(converting.blocks), [&](int64_t task, int worker) {
      if (task < writes) {
        failure = writeGroup(writing);
        return;
      }
      const size_t i = static_cast<size_t>(task - writes);
      const size_t b = first + i;
      uint8_t* begin = converting.bytes.data() + i * blockBytes;
      const uint8_t* end = convertFrames(channels, b * blockFrames, std::min(frames, (b + 1) * blockFrames), bits,
                                         format, seed + 0x632BE59BD9B4E019ull * b, dither[worker], begin);
      converting.filled[i] = static_cast<size_t>(end - begin);
    });
    if (failure) return failure;
  }
  if (dataSize & 1) {
    const uint8_t pad = 0;
    if (error e = out.write(&pad, 1)) return e;
  }
  return {};
}

}  // namespace kavrimot
