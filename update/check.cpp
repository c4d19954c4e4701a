#include "update/check.h"

#include "build_config.h"
#include "update/version.h"

namespace kavrimot::update {

std::string latestVersion(httpClient& client, const std::string& origin) {
  httpRequest request;
  request.url = origin + versionPath;
  request.headers = {{"Cache-Control", "no-cache"}};
  // One byte over the limit is collected as an error, which counts as a
  // failure like any other.
  httpResponse response;
  if (sendCollecting(client, request, versionFileLimit, response)) return {};
  return newerAdvertisedVersion(response.status, response.body, runningVersion());
}

std::string latestVersion() {
  const auto client = makeHttpClient(httpDeadline);
  return latestVersion(*client, build::serverOrigin);
}

}  // namespace kavrimot::update
