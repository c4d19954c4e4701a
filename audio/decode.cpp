#include "audio/decode.h"

#include <chrono>

#include "audio/decode_protocol.h"
#include "audio/decode_worker.h"
#include "audio/errors.h"
#include "platform/process.h"
#include "platform/worker.h"

namespace kavrimot {
namespace {

// Reads the worker's messages until the result is complete. Short waits, so
// that a stop ends the worker at once.
error readResult(platform::workerProcess& worker, decoding::resultReader& reader, const cancelToken* stop) {
  using clock = std::chrono::steady_clock;
  const auto stallLimit = std::chrono::milliseconds(decodeStallLimitMs);
  constexpr uint32_t pollMs = 20;
  std::vector<uint8_t> buffer(decoding::maxPayload + 64);
  auto lastOutput = clock::now();
  while (!reader.finished()) {
    if (stopped(stop)) return errStopped;
    size_t got = 0;
    bool ended = false;
    if (error e = worker.read(buffer.data(), buffer.size(), pollMs, got, ended)) return error::wrap(errDecode, e.text());
    // Exited or died without a complete result.
    if (ended) return errDecode;
    const auto now = clock::now();
    if (got == 0) {
      if (now - lastOutput >= stallLimit) return errDecode;
      continue;
    }
    lastOutput = now;
    if (error e = reader.feed(buffer.data(), got)) return e;
  }
  return {};
}

}  // namespace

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

  // A stop wins over whatever else ended the worker: a Ctrl+C in a terminal
  // reaches the worker too, which may die before the program looks.
  decoding::resultReader reader;
  const error e = readResult(worker, reader, stop);
  worker.end();
  if (stopped(stop)) return errStopped;
  if (e) return e;
  return reader.result(out);
}

}  // namespace kavrimot
