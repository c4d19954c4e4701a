// Version numbers and the one parser of version texts.
//
// A version is three unsigned parts of at most 16 bits each, compared in
// order. The version file on the maker's server, the downloaded executable's
// version resource and the running program's own version all go through
// parseVersion and compareVersions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrimot::update {

struct versionNumber {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
};

// An optional UTF-8 byte-order mark, optional white space around, an
// optional single leading "v", then one to three decimal parts separated by
// "."; missing trailing parts are 0. False when the text is anything else;
// out is then not to be used.
bool parseVersion(std::string_view text, versionNumber& out);

// Negative, zero or positive as a is older than, equal to or newer than b.
int compareVersions(const versionNumber& a, const versionNumber& b);

// "1.0.4".
std::string formatVersion(const versionNumber& v);
// "[1 0 4]", as the version-mismatch error prints a file's version.
std::string bracketedVersion(const versionNumber& v);

// The version this program was built as.
versionNumber runningVersion();

// The version file's answer, judged: the advertised version as "%d.%d.%d"
// when the status is 200, the body is at most versionFileLimit bytes, parses,
// and is strictly newer than running; the empty text otherwise.
inline constexpr size_t versionFileLimit = 128;
std::string newerAdvertisedVersion(int status, std::string_view body, const versionNumber& running);

}  // namespace kavrimot::update
