// Fuzz target: the PE header reader on arbitrary bytes, given whole and with
// the file claimed to be longer than the bytes at hand.
#include <cstddef>
#include <cstdint>

#include "update/pe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrimot::update;
  peHeaders h;
  if (!readPEHeaders(data, size, size, h)) {
    if (h.sections.empty()) __builtin_trap();
    static_cast<void>(checkGuiExecutable(h));  // only that it returns
  }
  static_cast<void>(readPEHeaders(data, size / 2, size, h));
  return 0;
}
