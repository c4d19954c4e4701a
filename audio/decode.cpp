/*
 * Decodes one file in a second process of this same executable and collects what it sends back.
 * The worker gets the open input, and its output goes piece by piece into a resultReader until
 * that has a finished result. Between short reads the loop notices a stop, an ended worker or a
 * stall.
 */
#include "audio/decode.h"

#include <chrono>

#include "audio/decode_protocol.h"
#include "audio/decode_worker.h"
#include "audio/errors.h"
#include "platform/process.h"
#include "platform/worker.h"

namespace kavrimot {

error decodeAudio(const std::string& path, wavData& out, const cancelToken* stop) {
  out = wavData();
  if (path.find('\0') != std::string::npos) return errDecode;
  platform::inputFile input;
  if (platform::inputFile::open(path, input)) return errDecode;
  std::string program;
  if (platform::executablePath(program)) return errDecode;

  // Ended on every way out, and waited for.
  platform::workerProcess worker;
  if (error e = platform::workerProcess::start(program, {decoding::workerArgument}, input, worker))
    return error::wrap(errDecode, e.text());
  input.close();

  using clock = std::chrono::steady_clock;
  const auto stallLimit = std::chrono::milliseconds(decodeStallLimitMs);
  // Short waits, so that a stop ends the worker at once.
  constexpr uint32_t pollMs = 20;
  decoding::resultReader reader;
  std::vector<uint8_t> buffer(1 << 18);
  auto lastOutput = clock::now();
  while (!reader.finished()) {
    if (stopped(stop)) return errStopped;
    size_t got = 0;
    bool ended = false;
    if (error e = worker.read(buffer.data(), buffer.size(), pollMs, got, ended)) return error::wrap(errDecode, e.text());
    // Exited or died without a complete result.
    if (ended) return errDecode;
    const auto now = clock::now();
    // The limit is on silence, not on total time: every read that brings bytes restarts the clock,
    // so a long track may take far more than 10 seconds.
    if (got == 0) {
      if (now - lastOutput >= stallLimit) return errDecode;
      continue;
    }
    lastOutput = now;
    if (error e = reader.feed(buffer.data(), got)) return e;
  }
  worker.end();
  if (stopped(stop)) return errStopped;
  return reader.result(out);
}

}  // namespace kavrimot
