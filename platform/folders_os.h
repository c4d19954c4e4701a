// The per-platform pieces under platform/folders.h; the shared logic is in
// folders.cpp.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace kavrimot::platform {

// Makes one folder whose parent exists; owner-only where that means
// something.
error makeOneFolder(const std::string& path);

bool isFolder(const std::string& path);

// An environment variable's value, or none when it is unset or empty.
std::optional<std::string> environmentValue(const char* name);

}  // namespace kavrimot::platform
