/*
 * Runs the worker's side of decoding: runWorker opens the input, decodeWorkerInput sniffs its
 * container and passes it to the platform's decodeInput, and the samples come back through
 * streamSink, which gathers them into large messages. Whatever streamSink still holds leaves with
 * the last flush, so that flush has to come before the end message. A write that fails becomes
 * errGone, and an error from decoding ends in a failure message and exit status 1.
 */
#include "audio/decode_worker.h"

#include <new>

#include "audio/decode_protocol.h"
#include "audio/errors.h"

namespace kavrimot::decoding {
namespace {

// The program stopped reading: it ended this worker's job.
const error errGone = error::kind("program gone");

// Sends what it takes in messages of up to a megabyte: fewer, larger writes
// cost less.
class streamSink : public frameSink {
 public:
  explicit streamSink(messageWriter& out) : out_(out) {}

  error flush() {
    if (buffer_.empty()) return {};
    const bool sent = out_.samples(buffer_.data(), buffer_.size() / channels(), channels());
    buffer_.clear();
    return sent ? error() : errGone;
  }

 protected:
  error begin(uint32_t count) override {
    buffer_.reserve(bufferFloats);
    return out_.channels(count) ? error() : errGone;
  }
  error kept(uint32_t rate, uint32_t bits) override { return out_.format(rate, bits) ? error() : errGone; }
  // The cut counts refer to everything sent, so the buffered samples have to go out first.
  error drop(uint64_t head, uint64_t tail) override {
    if (error e = flush()) return e;
    return out_.trim(head, tail) ? error() : errGone;
  }
  error take(const float* interleaved, size_t frames) override {
    const size_t count = frames * channels();
    if (buffer_.size() + count > bufferFloats)
      if (error e = flush()) return e;
    // The buffer is empty here: a delivery this large either forced the flush above or found
    // nothing held, so sending it directly keeps the order. With 200000 floats held, 100000 more
    // would pass 262144, so the held ones are flushed and the new ones buffered.
    if (count >= bufferFloats) return out_.samples(interleaved, frames, channels()) ? error() : errGone;
    buffer_.insert(buffer_.end(), interleaved, interleaved + count);
    return {};
  }

 private:
  static constexpr size_t bufferFloats = maxPayload / sizeof(float);
  messageWriter& out_;
  std::vector<float> buffer_;
};

}  // namespace

bool isWorkerMode(const std::vector<std::string>& args) {
  return (args.size() == 1 || args.size() == 2) && args[0] == workerArgument;
}

error decodeWorkerInput(const platform::workerInput& input, frameSink& sink, workerHook hook) {
  const auto readAt = [&](uint64_t offset, uint8_t* to, size_t size) {
    return platform::workerReadAt(input, offset, to, size);
  };
  if (hook) {
    std::vector<uint8_t> head(sniffLength);
    // An input shorter than sniffLength leaves just the bytes really read.
    head.resize(readAt(0, head.data(), head.size()));
    hook(head.data(), head.size());
  }
  const container kind = sniffContainer(readAt, input.size);
  if (kind == container::none) return errDecode;
  return decodeInput(input, kind, sink);
}

int runWorker(const std::vector<std::string>& args, workerHook hook) {
  // Declared outside the try block so that the handler can still report errMemory through it.
  messageWriter out([](const void* data, size_t size) { return platform::workerWrite(data, size); });
  try {
    platform::workerInput input;
    if (platform::workerStart({args.begin() + 1, args.end()}, input)) {
      out.failure(errDecode);
      return 1;
    }
    streamSink sink(out);
    error e = decodeWorkerInput(input, sink, hook);
    if (!e) e = sink.flush();
    if (e) {
      out.failure(e);
      return 1;
    }
    return out.end() ? 0 : 1;
  } catch (const std::bad_alloc&) {
    out.failure(errMemory);
    return 1;
  }
}

}  // namespace kavrimot::decoding
