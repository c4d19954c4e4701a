#include "platform/http.h"

namespace kavrimot {

error sendCollecting(httpClient& client, const httpRequest& request, std::size_t limit, httpResponse& response) {
  static const error tooLarge = error::kind("response too large");
  response = httpResponse();
  return client.send(request, response.status, [&](const char* data, std::size_t size) -> error {
    if (size > limit - response.body.size()) return tooLarge;
    response.body.append(data, size);
    return {};
  });
}

}  // namespace kavrimot
