// What a decoding worker sends back to the program, and how the program reads
// it.
//
// The worker writes a sequence of messages, each a one-byte tag, a 32-bit
// little-endian payload length and the payload:
//
//   'C'  the native channel count, 32-bit, once and first;
//   'S'  interleaved 32-bit floats at 44100 Hz, whole frames, at most
//        maxPayload bytes;
//   'T'  two 64-bit counts: the frames to cut from the start and the end of
//        what was sent (a decoder kept an encoder's delay and padding);
//   'E'  the end of the stream: the result is complete;
//   'X'  a failure: a 32-bit failure code, then the failure's text.
//
// The program trusts none of it: it applies every check of the decoding
// contract itself (channel count, the size bound before a frame is stored,
// NaN or a magnitude above 32), and anything malformed fails the track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "base/error.h"

namespace kavrimot::decoding {

inline constexpr uint32_t maxPayload = 1u << 20;

// Failure codes of an 'X' message; an unknown code reads as a decoding failure.
enum class failureCode : uint32_t { decode = 1, channels = 2, size = 3, mediaFoundation = 4, memory = 5 };

failureCode codeOf(const error& e);

// The worker's side: each message goes out whole through write, which
// returns false when the program is gone.
class messageWriter {
 public:
  using writeFunction = std::function<bool(const void* data, size_t size)>;
  explicit messageWriter(writeFunction write) : write_(std::move(write)) {}

  bool channels(uint32_t count);
  // Splits larger deliveries into messages of at most maxPayload bytes, on
  // frame boundaries.
  bool samples(const float* interleaved, size_t frames, uint32_t channels);
  bool trim(uint64_t head, uint64_t tail);
  bool end();
  bool failure(const error& e);

 private:
  bool message(char tag, const void* payload, uint32_t size);
  writeFunction write_;
};

// The program's side: bytes go in as they arrive, in pieces of any size.
class resultReader {
 public:
  // An error ends the reading: a malformed message or a failed check. Once
  // finished, further bytes are ignored.
  error feed(const uint8_t* data, size_t size);

  // True once an end or failure message was read.
  bool finished() const { return finished_; }
  // Bytes read since the last message began, or of a payload in progress.
  bool receiving() const { return !header_.empty() || need_ > 0; }

  // The outcome once finished: the decoded track, or the worker's failure.
  error result(wavData& out);

 private:
  error handle();

  std::vector<uint8_t> header_;  // a message head being collected
  std::vector<uint8_t> payload_;
  size_t need_ = 0;  // payload bytes still to come
  char tag_ = 0;
  bool finished_ = false;
  error failure_;
  channelSet channels_;
};

}  // namespace kavrimot::decoding
