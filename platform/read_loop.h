// The read loop shared by the platforms' readFileUpTo.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/error.h"

namespace kavrimot::platform {

// Fills out through read(target, want, got) -> error until read gives 0
// bytes or maxBytes are held. It reads into the space already reserved (the
// file's size); a small probe past it finds the end, or a file that grew,
// without growing the buffer. On failure out is empty.
template <typename readFn>
error readUpTo(uint64_t maxBytes, std::vector<uint8_t>& out, readFn read) {
  uint8_t probe[65536];
  while (out.size() < maxBytes) {
    const size_t room = out.capacity() - out.size();
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>({maxBytes - out.size(), room > 0 ? room : sizeof probe, uint64_t{1} << 30}));
    const size_t have = out.size();
    uint8_t* target = probe;
    if (room > 0) {
      out.resize(have + want);
      target = out.data() + have;
    }
    size_t got = 0;
    const error e = read(target, want, got);
    if (room > 0) out.resize(have + got);
    if (e) {
      out.clear();
      return e;
    }
    if (got == 0) break;
    if (room == 0) out.insert(out.end(), probe, probe + got);
  }
  return {};
}

}  // namespace kavrimot::platform
