#include "platform/process.h"

namespace kavrimot::platform {
namespace {

// Quotes one argument the way CommandLineToArgvW reads it back: backslashes
// are literal except before a quote, where they are doubled.
std::string quote(const std::string& arg) {
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program's own name is read up to the closing quote, without escapes;
  // a path cannot hold a quote, so quoting it plainly is exact.
  std::string out;
  out.push_back('"');
  out.append(program);
  out.push_back('"');
  for (const auto& a : args) {
    out.push_back(' ');
    out.append(quote(a));
  }
  return out;
}

bool parseWaitHandle(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (v == 0 || v == UINT64_MAX) return false;
  value = v;
  return true;
}

}  // namespace kavrimot::platform
