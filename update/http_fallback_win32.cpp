// Until the WinHTTP client is linked in, a client whose every request fails;
// removed when the real client lands.
#include "platform/http.h"

namespace kavrimot {
namespace {
class failingClient final : public httpClient {
 public:
  error send(const httpRequest&, int& status, const httpBodySink&) override {
    static const error unavailable = error::kind("no HTTP client");
    status = 0;
    return unavailable;
  }
};
}  // namespace

std::unique_ptr<httpClient> makeHttpClient(std::chrono::milliseconds) {
  return std::make_unique<failingClient>();
}

}  // namespace kavrimot
