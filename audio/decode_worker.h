// The decode mode: the program's own executable started as a worker that
// decodes one file and streams the samples back (audio/decode_protocol.h).
//
// Each program's entry function hands its arguments to isWorkerMode before it
// does anything else and, when it says so, returns runWorker's status. The
// mode is its first argument, which no other mode of the programs uses; on
// Windows one more names the channel back to the program.
//
// A decoding back end is chosen by what the file's first bytes show
// (sniffContainer), never by its name. Another container or codec is one more
// value of decoding::container, its test in sniffContainer and its case in the
// platform's decodeInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/decode_contract.h"
#include "base/error.h"
#include "platform/worker.h"

namespace kavrimot::decoding {

inline constexpr const char* workerArgument = "--kavrimot-decode-worker";

bool isWorkerMode(const std::vector<std::string>& args);

// Called by a test build's worker with the input's first bytes before it is
// decoded, so that a test can make a worker fail in the ways a decoder can.
using workerHook = void (*)(const uint8_t* head, size_t size);

// The worker: decodes its standard input into its channel to the program.
// args are the program's arguments, as isWorkerMode took them. Returns the
// process's exit status.
int runWorker(const std::vector<std::string>& args, workerHook hook = nullptr);

// The platform's back end: decodes the input, whose container is known, into
// the sink.
error decodeInput(const platform::workerInput& input, container kind, frameSink& sink);

// Sniffs the input's container (errDecode for none) and decodes it into sink.
error decodeWorkerInput(const platform::workerInput& input, frameSink& sink, workerHook hook = nullptr);

}  // namespace kavrimot::decoding
