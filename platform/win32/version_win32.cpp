/*
 * Fetches the file's whole version resource into a local buffer, then copies out and checks its
 * fixed block; the three outputs are written only once every check has passed.
 */
#include "platform/win32/version.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/win32/dll.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {

const error errVersionMissing = error::kind("version resource missing");
const error errVersionInvalid = error::kind("invalid version resource");

error readFileVersion(const std::string& path, uint16_t& major, uint16_t& minor, uint16_t& build) {
  // Each lookup runs once, on the first call, and its result is kept, a null one included.
  static auto* infoSize = systemFunction<decltype(GetFileVersionInfoSizeW)>(L"version.dll", "GetFileVersionInfoSizeW");
  static auto* info = systemFunction<decltype(GetFileVersionInfoW)>(L"version.dll", "GetFileVersionInfoW");
  static auto* query = systemFunction<decltype(VerQueryValueW)>(L"version.dll", "VerQueryValueW");
  if (!infoSize || !info || !query) return wrapCode(errSystem, ERROR_PROC_NOT_FOUND);
  const auto file = wide(longPath(path));
  if (!file) return wrapCode(errSystem, ERROR_INVALID_NAME);

  const DWORD size = infoSize(file->c_str(), nullptr);
  if (size == 0) return wrapCode(errSystem, GetLastError());
  std::vector<unsigned char> buffer(size);
  if (!info(file->c_str(), 0, size, buffer.data())) return wrapCode(errSystem, GetLastError());

  void* root = nullptr;
  UINT length = 0;
  // The root block must reach through dwFileVersionLS, its fourth 32-bit field: 4 × 4 = 16 bytes.
  if (!query(buffer.data(), L"\\", &root, &length) || !root || length < 16) return errVersionMissing;
  // The block lies inside buffer; its fields are read by copy, since the
  // system gives no alignment promise for them.
  VS_FIXEDFILEINFO fixed{};
  // A shorter block leaves the remaining fields zero; a longer one is cut to the struct.
  std::memcpy(&fixed, root, std::min<size_t>(length, sizeof fixed));
  if (fixed.dwSignature != 0xFEEF04BD) return errVersionInvalid;
  major = HIWORD(fixed.dwFileVersionMS);
  minor = LOWORD(fixed.dwFileVersionMS);
  build = HIWORD(fixed.dwFileVersionLS);
  return {};
}

}  // namespace kavrimot::platform
