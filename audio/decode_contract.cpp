/*
 * Checks and stores what a decoder delivers, and reads from a file's first bytes what it holds. A
 * frameSink is started once, then append checks each delivery and passes it to take, which in
 * channelSink stores it through appendFrames; trim belongs after the last delivery, and
 * finishDecoding moves a filled set out. Separately, sniffContainer and readMP3Gapless fetch bytes
 * through readAt, step over an ID3v2 tag and parse MP3 frame headers.
 */
#include "audio/decode_contract.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/errors.h"

namespace kavrimot::decoding {

error checkChannels(uint32_t native) {
  if (native == 0 || native > 2) return errChannels;
  return {};
}

error checkDelivered(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t native, uint32_t wantedRate) {
  if (rate != wantedRate || channels != native || bits != deliveredBits) return errDecode;
  return {};
}

void reserveFrames(channelSet& channels, uint64_t frames) {
  if (channels.empty()) return;
  const uint64_t most = audioSizeLimit / (sizeof(float) * channels.size());
  const uint64_t needed = std::min<uint64_t>(channels[0].size() + frames, most);
  if (channels[0].capacity() >= needed) return;
  // With 1000 frames stored at capacity 1000 and 10 more to come, needed is 1010 and grown 2000.
  // Near the bound, most cuts the doubling down.
  const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(needed, 2 * channels[0].capacity()), most);
  for (auto& channel : channels) channel.reserve(static_cast<size_t>(grown));
}

error appendFrames(const void* data, size_t bytes, channelSet& channels) {
  const size_t count = channels.size();
  if (count == 0) return errDecode;
  const size_t frameBytes = sizeof(float) * count;
  if (bytes % frameBytes != 0) return errDecode;
  const size_t frames = bytes / frameBytes;

  // Counted in 64 bits: a 32-bit size_t must not wrap before the test.
  const uint64_t total = (static_cast<uint64_t>(channels[0].size()) + frames) * frameBytes;
  if (total > audioSizeLimit) return errSize;
  if (frames == 0) return {};
  if (data == nullptr) return errDecode;

  reserveFrames(channels, frames);

  // The platform's buffer need not be aligned for floats: copy each value out.
  const auto* base = static_cast<const unsigned char*>(data);
  for (size_t c = 0; c < count; ++c) {
    std::vector<float>& channel = channels[c];
    for (size_t f = 0; f < frames; ++f) {
      float x;
      std::memcpy(&x, base + (f * count + c) * sizeof(float), sizeof x);
      if (std::isnan(x) || std::fabs(x) > 32.0f) return errDecode;
      channel.push_back(x);
    }
  }
  return {};
}

error finishDecoding(channelSet& channels, wavData& out) {
  if (channels.empty() || channels[0].empty()) return errDecode;
  // The caller's set is moved from, so its samples now belong to out.
  out.channels = std::move(channels);
  out.format = outputFormat{static_cast<int>(deliveredRate), 16, 1};
  return {};
}

}  // namespace kavrimot::decoding

namespace kavrimot::decoding {

error frameSink::start(uint32_t channels) {
  if (error e = checkChannels(channels)) return e;
  if (channels_ != 0) return errDecode;
  channels_ = channels;
  return begin(channels);
}

error frameSink::append(const void* data, size_t bytes) {
  if (channels_ == 0) return errDecode;
  const size_t frameBytes = sizeof(float) * channels_;
  if (bytes % frameBytes != 0) return errDecode;
  const size_t frames = bytes / frameBytes;
  // Counted in 64 bits: a 32-bit size_t must not wrap before the test.
  if ((frames_ + frames) * frameBytes > audioSizeLimit) return errSize;
  if (frames == 0) return {};
  if (data == nullptr) return errDecode;
  // The platform's buffer need not be aligned for floats.
  const auto* base = static_cast<const unsigned char*>(data);
  // The whole delivery is checked before take sees any of it, so a sink is not handed the good
  // part of a bad delivery.
  for (size_t i = 0; i < frames * channels_; ++i) {
    float x;
    std::memcpy(&x, base + i * sizeof(float), sizeof x);
    if (std::isnan(x) || std::fabs(x) > 32.0f) return errDecode;
  }
  if (reinterpret_cast<uintptr_t>(data) % alignof(float) == 0) {
    if (error e = take(static_cast<const float*>(data), frames)) return e;
  } else {
    std::vector<float> aligned(frames * channels_);
    std::memcpy(aligned.data(), data, bytes);
    if (error e = take(aligned.data(), frames)) return e;
  }
  // Counted only once take has succeeded, so frames_ leaves out a delivery the sink refused.
  frames_ += frames;
  return {};
}

error frameSink::trim(uint64_t head, uint64_t tail) {
  if (head == 0 && tail == 0) return {};
  // Equality is refused too: with 1000 frames, a head of 600 and a tail of 400 would leave
  // nothing.
  if (head + tail >= frames_) return errDecode;
  if (error e = drop(head, tail)) return e;
  frames_ -= head + tail;
  return {};
}

error trimChannels(channelSet& channels, uint64_t head, uint64_t tail) {
  if (channels.empty() || head + tail >= channels[0].size()) return errDecode;
  for (auto& channel : channels) {
    // The tail goes first, so that erase has fewer samples to move to the front.
    channel.resize(channel.size() - static_cast<size_t>(tail));
    channel.erase(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(head));
  }
  return {};
}

error channelSink::drop(uint64_t head, uint64_t tail) { return trimChannels(channels, head, tail); }

error channelSink::begin(uint32_t count) {
  channels.assign(count, {});
  return {};
}

error channelSink::take(const float* interleaved, size_t frames) {
  // appendFrames takes a length in bytes, so the frame count is turned back into one; its own
  // checks then run a second time on the same values.
  return appendFrames(interleaved, frames * sizeof(float) * channels.size(), channels);
}

namespace {

// The bytes an ID3v2 tag takes at the start of a file (0 when there is none).
uint64_t id3TagLength(const uint8_t* head, size_t size) {
  if (size < 10 || std::memcmp(head, "ID3", 3) != 0 || head[3] == 0xFF || head[4] == 0xFF) return 0;
  uint64_t length = 0;
  for (int i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return 0;  // not a synchsafe size: no tag
    // Seven bits count in each byte: 00 00 02 01 gives 2 × 128 + 1 = 257, so the tag takes 267
    // bytes with its 10-byte header, or 277 with a footer.
    length = (length << 7) | head[i];
  }
  const bool footer = (head[5] & 0x10) != 0;
  return 10 + length + (footer ? 10 : 0);
}

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The length in bytes of the MPEG audio layer III frame whose header starts
// at p, or 0 when these four bytes are no such header. key receives what
// every frame of one stream shares (version and rate).
size_t mp3FrameLength(const uint8_t* p, uint32_t& key) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
  const int layer = (p[1] >> 1) & 3;    // 1: layer III
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  // Reserved values are refused along with bitrate index 0, which names no bitrate to compute a
  // length from. This also keeps the table lookups below in range.
  if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static const int mpeg1Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int mpeg2Rates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int sampleRates[] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int kbps = (mpeg1 ? mpeg1Rates : mpeg2Rates)[bitrateIndex - 1];
  // MPEG 2 halves the MPEG 1 rate and MPEG 2.5 quarters it: 44100, 22050, 11025.
  const int rate = sampleRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int padding = (p[2] >> 1) & 1;
  // The bitrate stays out of the key, because it may change from frame to frame within one stream.
  key = static_cast<uint32_t>(version << 2 | rateIndex);
  // The header bytes FF FB 90 mean MPEG 1, 128 kbps and 44100 Hz: 144 × 128 × 1000 / 44100 rounds
  // down to 417, or 418 with the padding bit set.
  return static_cast<size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate + padding);
}

// An MP3 stream starts within the first bytes behind its tag: a frame header
// whose successor stands where its length says, with the same version and
// rate (or the file ends there). A lone sync word in other data passes that
// test about once in ten thousand.
bool looksLikeMP3(const uint8_t* p, size_t size, uint64_t remaining) {
  constexpr size_t searched = 4096;
  for (size_t at = 0; at + 4 <= size && at < searched; ++at) {
    uint32_t key = 0;
    const size_t length = mp3FrameLength(p + at, key);
    if (length == 0) continue;
    // A frame that ends exactly with the file has no successor to compare, so its length alone
    // decides. remaining counts from p, as at does.
    if (at + length == remaining) return true;
    if (at + length + 4 > size) continue;
    uint32_t next = 0;
    if (mp3FrameLength(p + at + length, next) != 0 && next == key) return true;
  }
  return false;
}

bool looksLikeMP4(const uint8_t* p, size_t size) {
  if (size < 8) return false;
  const uint32_t length = bigEndian32(p);
  // Length 0 means the box runs to the end of the file and 1 that a 64-bit length follows; 2 to 7
  // could not even hold the box's own 8-byte header.
  if (length != 0 && length != 1 && length < 8) return false;
  static const char* const firstBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide"};
  for (const char* type : firstBoxes)
    if (std::memcmp(p + 4, type, 4) == 0) return true;
  return false;
}

}  // namespace

bool readMP3Gapless(const std::function<size_t(uint64_t, uint8_t*, size_t)>& readAt, uint64_t fileSize,
                    mp3Gapless& out) {
  std::vector<uint8_t> head(sniffLength);
  // Shrunk to what was really read, so that the bounds tests below measure file content and not
  // leftover zeros.
  head.resize(readAt(0, head.data(), head.size()));
  const uint64_t tag = id3TagLength(head.data(), head.size());
  if (tag >= fileSize) return false;
  if (tag > 0) {
    head.assign(sniffLength, 0);
    head.resize(readAt(tag, head.data(), head.size()));
  }
  // The first frame header, where the tag ends or just after some junk.
  for (size_t at = 0; at + 4 <= head.size() && at < 4096; ++at) {
    uint32_t key = 0;
    const size_t length = mp3FrameLength(head.data() + at, key);
    if (length == 0) continue;
    const uint8_t* p = head.data() + at;
    const int version = (p[1] >> 3) & 3;
    const bool mpeg1 = version == 3;
    const bool mono = (p[3] >> 6) == 3;
    // The Xing or Info mark stands behind the 4-byte header and the side information, whose size
    // depends on version and channels: 36 bytes into an MPEG 1 stereo frame.
    const size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    size_t x = at + 4 + sideInfo;
    if (x + 8 > head.size() || at + length > head.size()) return false;
    // Only the first frame can carry the mark, so a frame without it ends the search.
    if (std::memcmp(head.data() + x, "Xing", 4) != 0 && std::memcmp(head.data() + x, "Info", 4) != 0) return false;
    const uint32_t flags = bigEndian32(head.data() + x + 4);
    x += 8;
    if (!(flags & 1) || x + 4 > head.size()) return false;
    out.frames = bigEndian32(head.data() + x);
    x += 4;
    // The optional fields are stepped over by their flags: a byte count, a table of 100 entries
    // and a quality value. With all of them in an MPEG 1 stereo frame, the encoder's part begins
    // at byte 156 of the frame.
    if (flags & 2) x += 4;
    if (flags & 4) x += 100;
    if (flags & 8) x += 4;
    // The frame was found above to lie wholly within head, so this one test also covers the reads
    // up to lame[23].
    if (x + 24 > at + length) return false;
    const uint8_t* lame = head.data() + x;
    if (std::memcmp(lame, "LAME", 4) != 0 && std::memcmp(lame, "Lavf", 4) != 0 && std::memcmp(lame, "Lavc", 4) != 0)
      return false;
    // Two 12-bit numbers share three bytes: 24 04 50 in hex gives a delay of 0x240 = 576 and a
    // padding of 0x450 = 1104. head() is then 1105 and tail() 575.
    out.delay = (uint32_t{lame[21]} << 4) | (lame[22] >> 4);
    out.padding = (static_cast<uint32_t>(lame[22] & 0x0F) << 8) | lame[23];
    static const int sampleRates[] = {44100, 48000, 32000};
    out.rate = static_cast<uint32_t>(sampleRates[(p[2] >> 2) & 3] >> (mpeg1 ? 0 : version == 2 ? 1 : 2));
    out.samplesPerFrame = mpeg1 ? 1152 : 576;
    return out.frames > 0;
  }
  return false;
}

container sniffContainer(const readAtFunction& readAt, uint64_t fileSize) {
  std::vector<uint8_t> head(sniffLength);
  head.resize(readAt(0, head.data(), head.size()));
  if (looksLikeMP4(head.data(), head.size())) return container::mp4;
  const uint64_t tag = id3TagLength(head.data(), head.size());
  // A tag that claims the whole file or more leaves no room for a frame, and the subtraction below
  // would wrap if it were longer than the file.
  if (tag >= fileSize) return container::none;
  if (tag > 0) {
    head.assign(sniffLength, 0);
    head.resize(readAt(tag, head.data(), head.size()));
  }
  if (looksLikeMP3(head.data(), head.size(), fileSize - tag)) return container::mp3;
  return container::none;
}

}  // namespace kavrimot::decoding
