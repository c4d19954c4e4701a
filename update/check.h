// The start-up version check.
#pragma once

#include <string>

#include "platform/http.h"

namespace kavrimot::update {

inline constexpr const char* versionPath = "/mastering/version.txt";

// The version the server at origin advertises, as "%d.%d.%d", when it is
// strictly newer than the running one; the empty text when it is not, or
// when anything failed. Never reports an error.
std::string latestVersion(httpClient& client, const std::string& origin);

// The same through the program's own client and the maker's server.
std::string latestVersion();

}  // namespace kavrimot::update
