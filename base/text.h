// Text helpers. Text is UTF-8 inside the program; it becomes UTF-16 only at
// the Win32 boundary.
#pragma once

#include <optional>
#include <string>

namespace kavrimot {

// NUL-terminated UTF-16 for the operating system; a text containing NUL gives
// nothing. Undecodable bytes become U+FFFD.
std::optional<std::u16string> utf16(const std::string& text);

// UTF-16 back to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8(const std::u16string& text);

// Decodes one character of UTF-8 at text[pos]; returns its code point and
// advances pos. An undecodable byte is one character (U+FFFD) of one byte.
char32_t nextCodePoint(const std::string& text, size_t& pos);

std::string lowerASCII(std::string text);

}  // namespace kavrimot
