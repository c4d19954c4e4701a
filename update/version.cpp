/*
 * Parses, orders and prints three-part version numbers, and judges whether a server's answer
 * advertises a newer one. The answer must pass the status and size checks before it is parsed and
 * compared with the running version. The result is printed from the parsed numbers, so it does not
 * repeat the server's own spelling, and a refused answer gives empty text whatever the reason.
 */
#include "update/version.h"

#include <string>

#include "base/text.h"
#include "build_config.h"

namespace kavrimot::update {
namespace {

// White space as Unicode defines it: the ASCII blanks and line ends, NEL,
// NBSP and the space separators.
bool isSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  const std::string s(text);
  // begin at s.size() means that no visible character has been found yet; a text of blanks alone
  // leaves it there and gives an empty view.
  size_t begin = s.size();
  size_t end = 0;
  for (size_t pos = 0; pos < s.size();) {
    const size_t at = pos;
    const char32_t c = nextCodePoint(s, pos);
    if (isSpace(c)) continue;
    if (begin == s.size()) begin = at;
    end = pos;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

bool parsePart(std::string_view part, uint64_t& value) {
  if (part.empty()) return false;
  value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps value at or below 655359 before it is refused, so a long run
    // of digits cannot overflow.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

bool parseVersion(std::string_view text, versionNumber& out) {
  // The byte-order mark goes first because isSpace does not count it as white space, and trimming
  // would stop at it.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  text = trimSpace(text);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  uint64_t parts[3] = {0, 0, 0};
  int count = 0;
  while (true) {
    const size_t dot = text.find('.');
    if (count == 3) return false;
    if (!parsePart(text.substr(0, dot), parts[count++])) return false;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  out = {parts[0], parts[1], parts[2]};
  return true;
}

int compareVersions(const versionNumber& a, const versionNumber& b) {
  const uint64_t left[3] = {a.major, a.minor, a.patch};
  const uint64_t right[3] = {b.major, b.minor, b.patch};
  // The first differing part decides, by number and not by text: 1.10.0 is newer than 1.9.9.
  for (int i = 0; i < 3; ++i)
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  return 0;
}

// The three parts with a separator between them (appended piece by piece:
// GCC 12 misjudges the chained operator+ as an overlapping copy).
static std::string joinParts(const versionNumber& v, char separator) {
  std::string out = std::to_string(v.major);
  out.push_back(separator);
  out.append(std::to_string(v.minor));
  out.push_back(separator);
  out.append(std::to_string(v.patch));
  return out;
}

std::string formatVersion(const versionNumber& v) { return joinParts(v, '.'); }

std::string bracketedVersion(const versionNumber& v) {
  std::string out = "[";
  out.append(joinParts(v, ' '));
  out.push_back(']');
  return out;
}

versionNumber runningVersion() { return {build::versionMajor, build::versionMinor, build::versionPatch}; }

std::string newerAdvertisedVersion(int status, std::string_view body, const versionNumber& running) {
  if (status != 200 || body.size() > versionFileLimit) return {};
  versionNumber advertised;
  if (!parseVersion(body, advertised)) return {};
  if (compareVersions(advertised, running) <= 0) return {};
  // A body of "v1.5" comes back as "1.5.0".
  return formatVersion(advertised);
}

}  // namespace kavrimot::update
