// The Linux build has no network client: the command line records no events
// and does not update itself.
#include "platform/http.h"

namespace kavrimot {
namespace {

class noClient final : public httpClient {
 public:
  error send(const httpRequest&, int& status, const httpBodySink&) override {
    static const error unavailable = error::kind("no HTTP client on this platform");
    status = 0;
    return unavailable;
  }
};

}  // namespace

std::unique_ptr<httpClient> makeHttpClient(std::chrono::milliseconds) { return std::make_unique<noClient>(); }

}  // namespace kavrimot
