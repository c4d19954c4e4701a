/*
 * Carries a decoding's outcome as a byte stream of messages, where a tag byte and a 32-bit length
 * precede the payload. messageWriter builds the messages; resultReader takes the stream in pieces
 * of whatever size, gathers one message at a time and applies it to the channels collected so far.
 * The channel count has to come before the samples, and an end or failure message closes the
 * stream, after which result hands out the audio or the error.
 */
#include "audio/decode_protocol.h"

#include <algorithm>
#include <cstring>

#include "audio/decode_contract.h"
#include "audio/errors.h"

namespace kavrimot::decoding {
namespace {

constexpr size_t headerSize = 5;
constexpr size_t maxFailureText = 256;

void put32(uint8_t* p, uint32_t v) {
  // Lowest byte first, as get32 below reads it: 260 becomes 4, 1, 0, 0.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

// The first match wins, so an error matching several kinds travels as the earliest one tested; one
// matching none travels as decode.
failureCode codeOf(const error& e) {
  // In the order the messages are chosen.
  if (e.is(errSize)) return failureCode::size;
  if (e.is(errChannels)) return failureCode::channels;
  if (e.is(errMediaFoundation)) return failureCode::mediaFoundation;
  if (e.is(errMemory)) return failureCode::memory;
  return failureCode::decode;
}

bool messageWriter::message(char tag, const void* payload, uint32_t size) {
  uint8_t head[headerSize];
  head[0] = static_cast<uint8_t>(tag);
  put32(head + 1, size);
  return write_(head, sizeof head) && (size == 0 || write_(payload, size));
}

bool messageWriter::channels(uint32_t count) {
  uint8_t p[4];
  put32(p, count);
  return message('C', p, sizeof p);
}

bool messageWriter::samples(const float* interleaved, size_t frames, uint32_t channels) {
  const size_t frameBytes = sizeof(float) * channels;
  // Rounded down to whole frames, so no frame is split between messages. channels must not be 0,
  // as it makes up the divisor.
  const size_t perMessage = maxPayload / frameBytes;
  for (size_t done = 0; done < frames;) {
    const size_t count = std::min(frames - done, perMessage);
    if (!message('S', interleaved + done * channels, static_cast<uint32_t>(count * frameBytes))) return false;
    done += count;
  }
  return true;
}

bool messageWriter::trim(uint64_t head, uint64_t tail) {
  uint8_t p[16];
  put32(p, static_cast<uint32_t>(head));
  put32(p + 4, static_cast<uint32_t>(head >> 32));
  put32(p + 8, static_cast<uint32_t>(tail));
  put32(p + 12, static_cast<uint32_t>(tail >> 32));
  return message('T', p, sizeof p);
}

bool messageWriter::end() { return message('E', nullptr, 0); }

bool messageWriter::failure(const error& e) {
  // Cut so that code and text stay within the 260 bytes the reader accepts for this tag.
  std::string text = e.text().substr(0, maxFailureText);
  std::vector<uint8_t> p(4 + text.size());
  put32(p.data(), static_cast<uint32_t>(codeOf(e)));
  std::memcpy(p.data() + 4, text.data(), text.size());
  return message('X', p.data(), static_cast<uint32_t>(p.size()));
}

// Progress is kept between calls: need_ is 0 while a header is gathered, otherwise the payload
// bytes still missing. A 9-byte 'C' message arriving as 3 and 6 bytes leaves 3 in header_; the
// second call adds 2, sets need_ to 4, takes those and handles the message. Bytes after the
// finishing message are ignored.
error resultReader::feed(const uint8_t* data, size_t size) {
  while (size > 0 && !finished_) {
    if (need_ == 0) {
      const size_t take = std::min(size, headerSize - header_.size());
      header_.insert(header_.end(), data, data + take);
      data += take;
      size -= take;
      if (header_.size() < headerSize) break;
      tag_ = static_cast<char>(header_[0]);
      const uint32_t length = get32(header_.data() + 1);
      header_.clear();
      const uint32_t most = tag_ == 'S'   ? maxPayload
                          : tag_ == 'C' ? 4
                          : tag_ == 'T' ? 16
                          : tag_ == 'X' ? 4 + maxFailureText
                                        : 0;
      // Checked before any payload is stored, so a false length cannot make the buffer grow. An
      // unknown tag has limit 0 and, if empty, is refused by handle.
      if (length > most) return errDecode;
      payload_.clear();
      need_ = length;
      // An empty message goes straight to handle; another round would take need_ of 0 for a new
      // header.
      if (need_ > 0) continue;
    } else {
      const size_t take = std::min(size, need_);
      payload_.insert(payload_.end(), data, data + take);
      data += take;
      size -= take;
      need_ -= take;
      if (need_ > 0) break;
    }
    if (error e = handle()) return e;
  }
  return {};
}

error resultReader::handle() {
  switch (tag_) {
    case 'C': {
      // A second channel count is refused, as it would discard the samples gathered so far.
      if (!channels_.empty() || payload_.size() != 4) return errDecode;
      const uint32_t count = get32(payload_.data());
      if (error e = checkChannels(count)) return e;
      channels_.assign(count, {});
      return {};
    }
    case 'S':
      // Before the channel count, appendFrames refuses it.
      return appendFrames(payload_.data(), payload_.size(), channels_);
    case 'T': {
      if (payload_.size() != 16) return errDecode;
      const uint64_t head = get32(payload_.data()) | (uint64_t{get32(payload_.data() + 4)} << 32);
      const uint64_t tail = get32(payload_.data() + 8) | (uint64_t{get32(payload_.data() + 12)} << 32);
      return trimChannels(channels_, head, tail);
    }
    case 'E':
      finished_ = true;
      return {};
    case 'X': {
      if (payload_.size() < 4) return errDecode;
      const std::string text(payload_.begin() + 4, payload_.end());
      // Stays in place for a code this switch does not know.
      const error* kind = &errDecode;
      switch (static_cast<failureCode>(get32(payload_.data()))) {
        case failureCode::channels: kind = &errChannels; break;
        case failureCode::size: kind = &errSize; break;
        case failureCode::mediaFoundation: kind = &errMediaFoundation; break;
        case failureCode::memory: kind = &errMemory; break;
        default: break;
      }
      failure_ = error::wrap(*kind, text.empty() ? kind->text() : text);
      finished_ = true;
      return {};
    }
    default:
      return errDecode;
  }
}

error resultReader::result(wavData& out) {
  out = wavData();
  // A stream that stopped before its end message is an error, even if samples arrived, so a
  // cut-off track is not taken for a short one.
  if (!finished_) return errDecode;
  if (failure_) return failure_;
  return finishDecoding(channels_, out);
}

}  // namespace kavrimot::decoding
