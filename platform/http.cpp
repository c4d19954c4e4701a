/*
 * Splits an address into its parts, refusing what the client may not use, and collects a response
 * body in memory under a size limit. parseHttpAddress works in order: characters, scheme, path,
 * then host and port, with the loopback rule last because it needs the finished host. On failure
 * the address may be left partly filled, so callers must go by the returned error. sendCollecting
 * leaves the transfer to the given client and only supplies its sink.
 */
#include "platform/http.h"

#include "base/text.h"

namespace kavrimot {

const error errHttpAddress = error::kind("http address");
const error errHttpTransport = error::kind("http transport");
const error errHttpDeadline = error::kind("http deadline");
const error errHttpCancelled = error::kind("http cancelled");

static bool isLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || lowerASCII(host) == "localhost";
}

// Letters, digits and the few marks a host name or an IPv4 address uses.
static bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

static bool parsePort(const std::string& text, uint16_t& port) {
  // Five digits keep the value at 99999 or less, so the sum cannot overflow; "65536" then fails
  // the range check, and "000080" fails here by length. The port is written only on success.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

error parseHttpAddress(const std::string& url, httpAddress& address) {
  address = httpAddress();
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) return error::wrap(errHttpAddress, "http address: not a plain address");

  std::string rest;
  // Only this copy is lowered, for comparing the scheme; the rest is cut from the original, so the
  // path keeps its case.
  const std::string lower = lowerASCII(url.substr(0, 8));
  if (lower.rfind("https://", 0) == 0) {
    address.secure = true;
    rest = url.substr(8);
    address.port = 443;
  } else if (lower.rfind("http://", 0) == 0) {
    rest = url.substr(7);
    address.port = 80;
  } else {
    return error::wrap(errHttpAddress, "http address: only https:// is used");
  }

  const size_t pathStart = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, pathStart);
  address.path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
  if (address.path.find('#') != std::string::npos) return error::wrap(errHttpAddress, "http address: a fragment");
  if (address.path.front() == '?') address.path = std::string("/") + address.path;
  if (authority.find('@') != std::string::npos) return error::wrap(errHttpAddress, "http address: user information");

  std::string portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return error::wrap(errHttpAddress, "http address: an unclosed bracket");
    address.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return error::wrap(errHttpAddress, "http address: a bad port");
    hasPort = !after.empty();
    if (hasPort) portText = after.substr(1);
    // Only the one literal the program may speak plain HTTP to is worth
    // knowing here; any other IPv6 literal is taken as written.
    for (char c : address.host)
      if (!(isHostCharacter(c) || c == ':')) return error::wrap(errHttpAddress, "http address: a bad host");
  } else {
    // The first colon ends the host, so an IPv6 literal needs brackets: a bare "::1" leaves an
    // empty host and is refused below.
    const size_t colon = authority.find(':');
    address.host = authority.substr(0, colon);
    hasPort = colon != std::string::npos;
    if (hasPort) portText = authority.substr(colon + 1);
    for (char c : address.host)
      if (!isHostCharacter(c)) return error::wrap(errHttpAddress, "http address: a bad host");
  }
  if (address.host.empty()) return error::wrap(errHttpAddress, "http address: no host");
  // A colon with nothing after it counts as a port and fails here, instead of falling back to the
  // scheme's default.
  if (hasPort && !parsePort(portText, address.port))
    return error::wrap(errHttpAddress, "http address: a bad port");
  if (!address.secure && !isLoopbackHost(address.host))
    return error::wrap(errHttpAddress, "http address: plain http:// only for a loopback host");
  return {};
}

error sendCollecting(httpClient& client, const httpRequest& request, std::size_t limit, httpResponse& response) {
  static const error tooLarge = error::kind("response too large");
  response = httpResponse();
  return client.send(request, response.status, [&](const char* data, std::size_t size) -> error {
    // The body never exceeds the limit, so the subtraction cannot wrap, as adding the sizes could.
    // With a limit of 10 and 8 bytes held, a piece of 3 is refused whole and the 8 stay.
    if (size > limit - response.body.size()) return tooLarge;
    response.body.append(data, size);
    return {};
  });
}

}  // namespace kavrimot
