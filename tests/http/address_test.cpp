// Which addresses the HTTP client accepts, and how it splits them.
#include <gtest/gtest.h>

#include "platform/http.h"

namespace kavrimot {
namespace {

TEST(HttpAddressTest, AcceptedAddressesAreSplit) {
  struct testCase {
    const char* url;
    // True for https in any letter case; the plain http rows all name a loopback host.
    bool secure;
    // Keeps the address's letter case but loses the brackets of an IPv6 literal: [::1] becomes
    // ::1.
    const char* host;
    // The scheme's default where the address gives none: 443 for https, 80 for http.
    int port;
    // Includes the query and starts with a slash even where the address has none: "?x" becomes
    // "/?x".
    const char* path;
  };
  const testCase cases[] = {
      {"https://kavrimot.example/mastering/version.txt", true, "kavrimot.example", 443, "/mastering/version.txt"},
      {"https://kavrimot.example", true, "kavrimot.example", 443, "/"},
      {"HTTPS://Kavrimot.Example:8443/a?b=c", true, "Kavrimot.Example", 8443, "/a?b=c"},
      {"https://kavrimot.example?x", true, "kavrimot.example", 443, "/?x"},
      {"http://127.0.0.1:5000/mastering/api/mastering/windows.php", false, "127.0.0.1", 5000,
       "/mastering/api/mastering/windows.php"},
      {"http://localhost/x", false, "localhost", 80, "/x"},
      {"http://LocalHost:1/x", false, "LocalHost", 1, "/x"},
      {"http://[::1]:8080/", false, "::1", 8080, "/"},
      {"https://[2001:db8::1]/", true, "2001:db8::1", 443, "/"},
  };
  for (const auto& c : cases) {
    httpAddress a;
    // An error tests as true, so false means accepted. ASSERT ends the test here because the
    // fields of a refused address are not worth comparing.
    ASSERT_FALSE(parseHttpAddress(c.url, a)) << c.url;
    EXPECT_EQ(a.secure, c.secure) << c.url;
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
    EXPECT_EQ(a.path, c.path) << c.url;
  }
}

TEST(HttpAddressTest, RefusedAddresses) {
  // Several rows sit just beyond an accepted form: localhost.example would pass a mere prefix
  // match, and 65536 is one above the highest port.
  const char* cases[] = {
      "http://kavrimot.example/",     // plain HTTP beyond loopback
      "http://127.0.0.2/",            // only the one loopback address
      "http://localhost.example/",    //
      "http://[::2]/",                //
      "ftp://127.0.0.1/",             // other schemes
      "kavrimot.example/x",           //
      "https://",                     // no host
      "https://:443/",                //
      "https://user@kavrimot.example/",  // user information
      "https://kavrimot.example:0/",     // bad ports
      "https://kavrimot.example:65536/",
      "https://kavrimot.example:/",
      "https://kavrimot.example:8x/",
      "https://kavrimot.example/a b",    // blanks and controls
      "https://kavrimot.example/\r\nX: y",
      "https://kav_rimot.example/",
      "https://kavrimot.example/#frag",
      "https://[::1/",
      "https://[::1]x/",
  };
  for (const char* url : cases) {
    httpAddress a;
    // Asks for this particular error, not just any failure; EXPECT lets the remaining rows run
    // after a mismatch.
    EXPECT_TRUE(parseHttpAddress(url, a).is(errHttpAddress)) << url;
  }
}

}  // namespace
}  // namespace kavrimot
