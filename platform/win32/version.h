// An executable's fixed file version, read through version.dll.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kavrimot::platform {

extern const error errVersionMissing;  // "version resource missing"
extern const error errVersionInvalid;  // "invalid version resource"

// Major, minor and build of the FILE version (the fourth part and the
// product version are not read). A file without a version resource gives
// the system error of GetFileVersionInfoSizeW.
error readFileVersion(const std::string& path, uint16_t& major, uint16_t& minor, uint16_t& build);

}  // namespace kavrimot::platform
