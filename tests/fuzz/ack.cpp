// Fuzzes the reading of the server's acknowledgement: any bytes a server may
// send back must give a result or an error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "events/event_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavrimot::acknowledgement ack;
  const kavrimot::error e =
      kavrimot::decodeAcknowledgement(std::string_view(reinterpret_cast<const char*>(data), size), ack);
  // A failure never leaves a total behind.
  if (e && ack.Total) __builtin_trap();
  return 0;
}
