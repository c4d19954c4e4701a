// The one HTTP client of the program.
//
// Each request has one overall deadline covering name resolution,
// connection, TLS, sending and reading the whole body (8 s by default; the
// update's download uses a client with 180 s). No redirect is followed: a 3xx
// response is handed back as the response itself. The server's certificate
// is verified as the platform does by default, and the system's proxy
// settings are used. Only https:// addresses are accepted, and plain http://
// for a loopback host (127.0.0.1, ::1, localhost).
//
// The interface is small so that tests can put a fake in its place; the
// Windows program's client goes through WinHTTP (makeHttpClient).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace kavrimot {

struct httpRequest {
  std::string method = "GET";
  // Absolute address: origin followed by the path, e.g.
  // "https://kavrimot.example/mastering/version.txt".
  std::string url;
  // Headers the caller sets, in order; the client adds only what the
  // transport itself needs.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When given and cancelled from another thread, the transfer is aborted
  // promptly and send returns an error.
  const cancelToken* cancel = nullptr;
  // When given, receives the response's declared Content-Length (-1 when it
  // declares none) once the status is known, before any of the body reaches
  // the sink.
  int64_t* declaredLength = nullptr;
};

// Receives the response body piece by piece as it arrives; returning an
// error stops the transfer, and send returns that error.
using httpBodySink = std::function<error(const char* data, std::size_t size)>;

class httpClient {
 public:
  virtual ~httpClient() = default;

  // Sends the request. On a response of any status (including 3xx and 4xx),
  // returns success with `status` set, the body having gone to `sink`.
  // `status` is set before the body's first piece reaches the sink, so it
  // stands when a sink stops the transfer early. A transport failure, a
  // refused certificate, the deadline or a cancellation gives an error.
  // A response that declares its length delivers exactly that many bytes:
  // a body that ends short is a transport failure, bytes beyond it never
  // reach the sink, and a Content-Length that is not decimal digits or does
  // not fit in a signed 64-bit number is a transport failure.
  virtual error send(const httpRequest& request, int& status, const httpBodySink& sink) = 0;
};

// The kinds of a failed request. Each comes wrapped with the system's code
// where there is one ("%w (0x%08X)").
extern const error errHttpAddress;    // not https://, or http:// to a host that is not loopback
extern const error errHttpTransport;  // resolution, connection, TLS (a refused certificate), protocol
extern const error errHttpDeadline;   // the request's overall deadline passed
extern const error errHttpCancelled;  // the request's cancel token was cancelled

// The parts of an address the client accepts: "https://host[:port][/path]",
// or "http://" for 127.0.0.1, [::1] or localhost. No user information, no
// fragment; the host is given without brackets.
struct httpAddress {
  bool secure = false;
  std::string host;
  uint16_t port = 0;
  std::string path;  // "/" when the address has none; the query stays in it
};
error parseHttpAddress(const std::string& url, httpAddress& address);

// The response of a request whose body is collected in memory, up to
// `limit` bytes (more is an error).
struct httpResponse {
  int status = 0;
  std::string body;
};
error sendCollecting(httpClient& client, const httpRequest& request, std::size_t limit, httpResponse& response);

// The platform's client with the given overall deadline per request. On a
// platform without one (the Linux build), every request fails.
std::unique_ptr<httpClient> makeHttpClient(std::chrono::milliseconds deadline);

// The shared client's deadline, and the update download's.
inline constexpr std::chrono::milliseconds httpDeadline{8000};
inline constexpr std::chrono::milliseconds downloadDeadline{180000};

}  // namespace kavrimot
