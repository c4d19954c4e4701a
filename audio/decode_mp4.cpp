#include "audio/decode_mp4.h"

#include <cstddef>
#include <cstring>

namespace kavrimot::decoding {
namespace {

uint32_t get32(const std::vector<uint8_t>& f, uint64_t at) {
  return (uint32_t{f[at]} << 24) | (uint32_t{f[at + 1]} << 16) | (uint32_t{f[at + 2]} << 8) | f[at + 3];
}

void put32(std::vector<uint8_t>& f, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

struct box {
  uint64_t start = 0;  // of its header
  uint64_t body = 0;   // of its content
  uint64_t end = 0;
  char type[5] = {};
};

// The boxes directly inside [from, to).
std::vector<box> boxesIn(const std::vector<uint8_t>& f, uint64_t from, uint64_t to) {
  std::vector<box> found;
  for (uint64_t at = from; at + 8 <= to;) {
    box b;
    b.start = at;
    uint64_t size = get32(f, at);
    std::memcpy(b.type, f.data() + at + 4, 4);
    b.body = at + 8;
    if (size == 1) {
      if (at + 16 > to) break;
      size = (uint64_t{get32(f, at + 8)} << 32) | get32(f, at + 12);
      b.body = at + 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < b.body - at || size > to - at) break;
    b.end = at + size;
    found.push_back(b);
    at = b.end;
  }
  return found;
}

// The first box of the type directly inside parent (past skip bytes of its
// content); false when there is none.
bool child(const std::vector<uint8_t>& f, const box& parent, const char* type, box& out, uint64_t skip = 0) {
  for (const box& b : boxesIn(f, parent.body + skip, parent.end))
    if (std::memcmp(b.type, type, 4) == 0) {
      out = b;
      return true;
    }
  return false;
}

}  // namespace

namespace {

// An uncompressed ALAC frame of frames zero samples: the element tag (a
// channel pair for stereo, a single channel for mono), the instance tag, 12
// unused bits, no size of its own, no shifted bytes, the escape flag; then
// every sample at the full bit depth; then the end tag, and the byte filled.
std::vector<uint8_t> silentFrame(uint32_t frames, uint32_t channels, uint32_t bits) {
  const uint64_t total = 3 + 4 + 12 + 1 + 2 + 1 + uint64_t{frames} * channels * bits + 3;
  std::vector<uint8_t> out(static_cast<size_t>((total + 7) / 8), 0);
  const auto set = [&](uint64_t bit) { out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8)); };
  if (channels == 2) set(2);  // element tag 1: a channel pair
  set(22);                    // escape: samples as they are
  const uint64_t end = 23 + uint64_t{frames} * channels * bits;
  for (int i = 0; i < 3; ++i) set(end + i);  // end tag 7
  return out;
}

}  // namespace

bool padSinglePacket(std::vector<uint8_t>& file, paddedTrack& out) {
  const box whole{0, 0, file.size(), {}};
  box moov, trak, other, mvhd, tkhd, mdia, mdhd, minf, stbl, stsd, stts, stsz, stsc, stco;
  if (!child(file, whole, "moov", moov) || !child(file, moov, "trak", trak)) return false;
  if (child(file, moov, "trak", other, trak.end - moov.body)) return false;  // one track only
  if (!child(file, moov, "mvhd", mvhd) || !child(file, trak, "tkhd", tkhd) || !child(file, trak, "mdia", mdia) ||
      !child(file, mdia, "mdhd", mdhd) || !child(file, mdia, "minf", minf) || !child(file, minf, "stbl", stbl))
    return false;
  if (!child(file, stbl, "stsd", stsd) || !child(file, stbl, "stts", stts) || !child(file, stbl, "stsz", stsz) ||
      !child(file, stbl, "stsc", stsc) || !child(file, stbl, "stco", stco))
    return false;
  // Version 0 headers only: 32-bit times and durations.
  if (file[mvhd.body] != 0 || file[tkhd.body] != 0 || file[mdhd.body] != 0) return false;
  if (mvhd.body + 20 > mvhd.end || tkhd.body + 24 > tkhd.end || mdhd.body + 20 > mdhd.end) return false;

  // stsd: version and flags, count, then the first entry: its size and
  // format, 28 bytes of audio sample entry, then the codec's own box.
  if (stsd.body + 16 > stsd.end || std::memcmp(file.data() + stsd.body + 12, "alac", 4) != 0) return false;
  const box entry{stsd.body + 8, stsd.body + 16, stsd.body + 8 + get32(file, stsd.body + 8), {}};
  if (entry.end > stsd.end) return false;
  const box sampleEntry{entry.start, entry.body + 28, entry.end, {}};
  box cookie;
  if (!child(file, sampleEntry, "alac", cookie) || cookie.body + 4 + 24 > cookie.end) return false;
  const uint64_t config = cookie.body + 4;
  const uint32_t frameLength = get32(file, config);
  const uint32_t bits = file[config + 5];
  const uint32_t channels = file[config + 9];
  if (frameLength == 0 || frameLength > 65536 || (bits != 16 && bits != 24) || channels < 1 || channels > 2) return false;

  // One sample, in one chunk, shorter than a frame.
  if (stts.body + 16 > stts.end || get32(file, stts.body + 4) != 1 || get32(file, stts.body + 8) != 1) return false;
  const uint32_t frames = get32(file, stts.body + 12);
  if (frames == 0 || frames >= frameLength) return false;
  if (stsz.body + 12 > stsz.end || get32(file, stsz.body + 8) != 1) return false;
  uint32_t size = get32(file, stsz.body + 4);
  if (size == 0) {
    if (stsz.body + 16 > stsz.end) return false;
    size = get32(file, stsz.body + 12);
  }
  if (stsc.body + 20 > stsc.end || get32(file, stsc.body + 4) != 1 || get32(file, stsc.body + 12) != 1) return false;
  if (stco.body + 12 > stco.end || get32(file, stco.body + 4) != 1) return false;
  const uint64_t offset = get32(file, stco.body + 8);
  // The packet inside a top-level mdat box with a 32-bit size, ahead of the
  // moov box, which then only moves.
  const box* mdat = nullptr;
  const std::vector<box> top = boxesIn(file, 0, file.size());
  for (const box& b : top)
    if (std::memcmp(b.type, "mdat", 4) == 0 && offset >= b.body && offset + size <= b.end) mdat = &b;
  if (!mdat || size == 0 || mdat->body != mdat->start + 8 || moov.start < mdat->end) return false;
  const uint32_t movieScale = get32(file, mvhd.body + 12);
  const uint32_t mediaScale = get32(file, mdhd.body + 12);
  if (movieScale == 0 || mediaScale == 0) return false;

  // An edit, if any, must show the whole track from its start.
  box edts, elst;
  const bool edited = child(file, trak, "edts", edts);
  if (edited && (!child(file, edts, "elst", elst) || file[elst.body] != 0 || elst.body + 20 > elst.end ||
                 get32(file, elst.body + 4) != 1 || get32(file, elst.body + 12) != 0))
    return false;

  const std::vector<uint8_t> silence = silentFrame(frameLength, channels, bits);
  const uint64_t added = silence.size();
  if (mdat->end - mdat->start + added > UINT32_MAX) return false;
  const uint32_t movieAdded = static_cast<uint32_t>((uint64_t{frameLength} * movieScale + mediaScale - 1) / mediaScale);

  // The new tables: two samples, a frame of silence and the track's own.
  std::vector<uint8_t> newStts(32), newStsz(28);
  put32(newStts, 0, 32);
  std::memcpy(newStts.data() + 4, "stts", 4);
  put32(newStts, 12, 2);
  put32(newStts, 16, 1);
  put32(newStts, 20, frameLength);
  put32(newStts, 24, 1);
  put32(newStts, 28, frames);
  put32(newStsz, 0, 28);
  std::memcpy(newStsz.data() + 4, "stsz", 4);
  put32(newStsz, 16, 2);
  put32(newStsz, 20, static_cast<uint32_t>(added));
  put32(newStsz, 24, size);
  const int64_t grow = static_cast<int64_t>(newStts.size() + newStsz.size()) -
                       static_cast<int64_t>((stts.end - stts.start) + (stsz.end - stsz.start));

  // Fields ahead of the replaced tables first, then the tables from the
  // last, then the sizes of the boxes around them, then the packet.
  put32(file, stsc.body + 12, 2);
  put32(file, mdhd.body + 16, get32(file, mdhd.body + 16) + frameLength);
  put32(file, tkhd.body + 20, get32(file, tkhd.body + 20) + movieAdded);
  put32(file, mvhd.body + 16, get32(file, mvhd.body + 16) + movieAdded);
  if (edited) put32(file, elst.body + 8, get32(file, elst.body + 8) + movieAdded);
  const bool sttsFirst = stts.start < stsz.start;
  const auto replace = [&](const box& b, const std::vector<uint8_t>& with) {
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(b.start), file.begin() + static_cast<std::ptrdiff_t>(b.end));
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(b.start), with.begin(), with.end());
  };
  if (sttsFirst) {
    replace(stsz, newStsz);
    replace(stts, newStts);
  } else {
    replace(stts, newStts);
    replace(stsz, newStsz);
  }
  for (const box* b : {&moov, &trak, &mdia, &minf, &stbl})
    put32(file, b->start, static_cast<uint32_t>(static_cast<int64_t>(get32(file, b->start)) + grow));
  const uint64_t mdatStart = mdat->start;
  const uint32_t mdatSize = static_cast<uint32_t>(mdat->end - mdat->start + added);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(offset), silence.begin(), silence.end());
  put32(file, mdatStart, mdatSize);
  out.head = frameLength;
  out.frames = frames;
  return true;
}

}  // namespace kavrimot::decoding
