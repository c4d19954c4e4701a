#include "audio/decode.h"
#include "audio/errors.h"

namespace kavrimot {

// Placeholder until MP3 and M4A decoding lands.
error decodeAudio(const std::string&, wavData& out) {
  out = wavData();
  return errDecode;
}

}  // namespace kavrimot
