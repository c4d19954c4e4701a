// UTF-8 <-> wide strings at the Win32 boundary.
#pragma once

#include <optional>
#include <string>

#include "base/text.h"

namespace kavrimot::platform {

// Wide form of a UTF-8 text for a W function; nothing when it holds a NUL.
inline std::optional<std::wstring> wide(const std::string& text) {
  auto u = utf16(text);
  if (!u) return std::nullopt;
  return std::wstring(u->begin(), u->end());
}

inline std::string narrow(const wchar_t* text) {
  std::u16string u;
  for (; text && *text; ++text) u.push_back(static_cast<char16_t>(*text));
  return utf8(u);
}

}  // namespace kavrimot::platform
