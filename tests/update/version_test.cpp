/*
 * Tests the path from a version text on the server to the decision to offer it. Parsing, comparing
 * and formatting are checked first, then `newerAdvertisedVersion`, which combines them with the
 * HTTP status and a size limit, and last `latestVersion`, which fetches the text through a fake
 * client. Whatever goes wrong in the last two ends in an empty string, the same result as having
 * no newer version.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include "update/check.h"

namespace kavrimot::update {
namespace {

// An accepted text may have one byte order mark, then white space at both ends, Unicode spaces
// included, around an optional lower-case "v". One to three decimal numbers up to 65535 follow;
// missing ones count as 0 and leading zeros are allowed.
TEST(UpdateVersion, ParsesTheVersionTexts) {
  struct example {
    std::string text;
    bool ok;
    versionNumber v;
  };
  const example examples[] = {
      {"1.0.4", true, {1, 0, 4}},
      {"1.1", true, {1, 1, 0}},
      {"v2", true, {2, 0, 0}},
      {"\xEF\xBB\xBF 1.0.10\r\n", true, {1, 0, 10}},
      {"01.0.04", true, {1, 0, 4}},
      {"65535.65535.65535", true, {65535, 65535, 65535}},
      {"\xC2\xA0\xE2\x80\x83" "1.2\xE3\x80\x80", true, {1, 2, 0}},  // NBSP, em space, ideographic space
      {"\t1.2.3\n\n", true, {1, 2, 3}},
      {"1.0.65536", false, {}},
      {"1.0.-1", false, {}},
      {"1.0.+1", false, {}},
      {"1..2", false, {}},
      {"1.2.3.4", false, {}},
      {"1.2.", false, {}},
      {".1", false, {}},
      {"", false, {}},
      {"   ", false, {}},
      {"V1.2", false, {}},
      {"v v1", false, {}},
      {"vv1", false, {}},
      {"v", false, {}},
      {"1 .2", false, {}},
      {"1.2 3", false, {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "1.0", false, {}},  // one mark only
      {"99999999999999999999999", false, {}},
      {std::string("1.0\0", 4), false, {}},
  };
  for (const example& e : examples) {
    // Starting from sevens shows that omitted parts are written: "v2" must give 2.0.0, not 2.7.7.
    versionNumber v{7, 7, 7};
    EXPECT_EQ(parseVersion(e.text, v), e.ok) << e.text;
    if (e.ok) {
      EXPECT_EQ(v.major, e.v.major) << e.text;
      EXPECT_EQ(v.minor, e.v.minor) << e.text;
      EXPECT_EQ(v.patch, e.v.patch) << e.text;
    }
  }
}

TEST(UpdateVersion, ComparesInOrderAndFormats) {
  EXPECT_LT(compareVersions({1, 0, 3}, {1, 0, 4}), 0);
  // An earlier part decides before a later one is looked at, so even the largest patch number
  // loses to a higher minor.
  EXPECT_GT(compareVersions({1, 1, 0}, {1, 0, 65535}), 0);
  EXPECT_GT(compareVersions({2, 0, 0}, {1, 9, 9}), 0);
  EXPECT_EQ(compareVersions({1, 0, 3}, {1, 0, 3}), 0);
  EXPECT_EQ(formatVersion({1, 0, 10}), "1.0.10");
  EXPECT_EQ(bracketedVersion({1, 0, 4}), "[1 0 4]");
}

// A reported version is formatted afresh rather than echoed, so "1.1" comes back as "1.1.0". The
// size limit applies to the body before trimming: "1.0.4" with 123 spaces is 128 bytes and passes,
// while one more space makes it refused. Only status 200 counts, so a redirect's body is ignored.
TEST(UpdateVersion, OnlyANewerAdvertisedVersionIsReported) {
  const versionNumber running{1, 0, 3};
  struct example {
    int status;
    std::string body;
    std::string expected;
  };
  const example examples[] = {
      {200, "1.0.4", "1.0.4"},
      {200, "1.1", "1.1.0"},
      {200, "v2", "2.0.0"},
      {200, "\xEF\xBB\xBF 1.0.10\r\n", "1.0.10"},
      {200, "01.0.04", "1.0.4"},
      {200, "1.0.3", ""},
      {200, "1.0.2", ""},
      {200, "0.9.9", ""},
      {200, "1.0.65536", ""},
      {200, "1.0.-1", ""},
      {200, "1..2", ""},
      {200, "1.2.3.4", ""},
      {200, "", ""},
      {200, "V1.2", ""},
      {200, "v v1", ""},
      {200, "1.0.4" + std::string(123, ' '), "1.0.4"},  // 128 bytes
      {200, "1.0.4" + std::string(124, ' '), ""},       // 129 bytes
      {301, "1.0.4", ""},
      {302, "1.0.4", ""},
      {404, "1.0.4", ""},
      {500, "1.0.4", ""},
  };
  for (const example& e : examples)
    EXPECT_EQ(newerAdvertisedVersion(e.status, e.body, running), e.expected) << e.status << " " << e.body;
}

// Answers every request with one canned response, remembering the request.
class cannedClient final : public httpClient {
 public:
  cannedClient(int status, std::string body, error failure = {})
      : status_(status), body_(std::move(body)), failure_(std::move(failure)) {}
  // A preset failure returns before the status is set or the sink is called, like a connection
  // that never opened. An error from the sink ends the transfer and is passed on.
  error send(const httpRequest& request, int& status, const httpBodySink& sink) override {
    seen = request;
    ++calls;
    if (failure_) return failure_;
    status = status_;
    // The body arrives in two pieces, as a network would deliver it.
    const size_t half = body_.size() / 2;
    // The 5-byte "999.0" arrives as 2 and 3 bytes, so a receiver that kept only one piece would
    // get the version wrong.
    if (error e = sink(body_.data(), half)) return e;
    return sink(body_.data() + half, body_.size() - half);
  }
  httpRequest seen;
  int calls = 0;

 private:
  int status_;
  std::string body_;
  error failure_;
};

TEST(UpdateVersion, TheCheckAsksForTheVersionFileWithoutCaching) {
  cannedClient client(200, "999.0");
  // 999.0 is meant to exceed any running version, so the result does not change with each release.
  EXPECT_EQ(latestVersion(client, "https://kavrimot.example"), "999.0.0");
  EXPECT_EQ(client.calls, 1);
  EXPECT_EQ(client.seen.method, "GET");
  EXPECT_EQ(client.seen.url, "https://kavrimot.example/mastering/version.txt");
  using header = std::pair<std::string, std::string>;
  EXPECT_EQ(client.seen.headers, std::vector<header>{header("Cache-Control", "no-cache")});
  EXPECT_EQ(client.seen.cancel, nullptr);
}

TEST(UpdateVersion, TheCheckFailsSilently) {
  // The body holds a newer version in this case and the next two, so the empty result can come
  // only from the failure, the size of 205 bytes or the status.
  cannedClient down(200, "999.0", error::kind("connection refused"));
  EXPECT_EQ(latestVersion(down, "https://kavrimot.example"), "");
  cannedClient oversize(200, "999.0" + std::string(200, ' '));
  EXPECT_EQ(latestVersion(oversize, "https://kavrimot.example"), "");
  cannedClient moved(302, "999.0");
  EXPECT_EQ(latestVersion(moved, "https://kavrimot.example"), "");
  // Built from the program's own version, so the equal case holds after a version change.
  cannedClient same(200, formatVersion(runningVersion()));
  EXPECT_EQ(latestVersion(same, "https://kavrimot.example"), "");
}

}  // namespace
}  // namespace kavrimot::update
