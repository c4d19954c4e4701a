// The event queue's two JSON texts: the event it posts and the server's
// acknowledgement of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrimot {

// One mastered track, as posted to the maker's server.
struct event {
  std::string ID;        // "eventId": 32 lower-case hexadecimal digits
  std::string Filename;  // "filename": the source's file name
  std::string Service;   // "service": "win"
};

// The compact JSON object {"eventId":…,"filename":…,"service":…}: these
// keys in this order, no whitespace, no trailing newline. Strings are
// escaped as JSON requires, with "<", ">", "&", U+2028 and U+2029 written as
// \u003c, \u003e, \u0026, \u2028 and \u2029 as well, so the text is safe
// inside HTML and JavaScript; each byte that does not begin a valid UTF-8
// sequence becomes \ufffd.
std::string encodeEvent(const event& e);

// A JSON string literal with the escaping above, quotes included.
std::string jsonString(std::string_view text);

// The server's answer to a posted event: an object whose key "total",
// matched without regard to case, holds an unsigned 64-bit integer. Only its
// presence counts; null counts as absent.
struct acknowledgement {
  std::optional<uint64_t> Total;
};

// How much of a response body the acknowledgement is read from.
inline constexpr std::size_t ackReadLimit = 4096;

// Decodes the first JSON value in the first ackReadLimit bytes of body (what
// follows it is not looked at). Fails when that value is cut off or is not
// JSON, when it is neither an object nor null, or when its "total" is
// anything but null or an unsigned 64-bit integer (negative, fractional,
// written with an exponent, too large, a string). When several keys match,
// the last one counts.
error decodeAcknowledgement(std::string_view body, acknowledgement& ack);

}  // namespace kavrimot
