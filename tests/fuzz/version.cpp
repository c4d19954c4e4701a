// Fuzz target: the version file's text, as parsed and judged by the
// start-up check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrimot::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  versionNumber v;
  if (parseVersion(text, v) && (v.major > 65535 || v.minor > 65535 || v.patch > 65535)) __builtin_trap();
  const std::string newer = newerAdvertisedVersion(200, text, {1, 0, 3});
  // Whatever is reported must read back as the same, newer version.
  if (!newer.empty()) {
    versionNumber back;
    if (!parseVersion(newer, back) || compareVersions(back, {1, 0, 3}) <= 0) __builtin_trap();
  }
  return 0;
}
