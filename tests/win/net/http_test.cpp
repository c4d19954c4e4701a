// The WinHTTP client against loopback servers: plain requests, the overall
// deadline, redirects handed back, certificate verification, cancellation.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "events/queue.h"
#include "net_env.h"
#include "support/environment.h"
#include "platform/http.h"
#include "platform/win32/wide.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(HttpTest, GetAndPostReturnStatusAndBody) {
  auto client = makeHttpClient(httpDeadline);
  const std::string prefix = test::uniquePrefix("echo");

  httpRequest get;
  get.url = test::plainOrigin() + prefix + "/get";
  httpResponse response;
  ASSERT_FALSE(sendCollecting(*client, get, 1 << 20, response)) << get.url;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");

  httpRequest post;
  post.method = "POST";
  post.url = test::plainOrigin() + prefix + "/post";
  post.headers = {{"Content-Type", "application/json"}};
  post.body = std::string("{\"a\":\"\xC3\xA9\\u0026\"}\0tail", 18);
  ASSERT_FALSE(sendCollecting(*client, post, 1 << 20, response));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, post.body);

  const auto seen = test::seenRequests(prefix);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, post.body);
}

TEST(HttpTest, LargeBodyArrivesWholeAndTheLimitHolds) {
  auto client = makeHttpClient(httpDeadline);
  httpRequest get;
  get.url = test::plainOrigin() + test::uniquePrefix("big");
  httpResponse response;
  ASSERT_FALSE(sendCollecting(*client, get, 1 << 20, response));
  EXPECT_EQ(response.body, std::string(1 << 20, 'x'));

  // A sink's error ends the transfer and comes back as the result.
  const error e = sendCollecting(*client, get, 1000, response);
  EXPECT_TRUE(e);
  EXPECT_FALSE(e.is(errHttpTransport));
}

TEST(HttpTest, ABodyIsExactlyItsDeclaredLength) {
  auto client = makeHttpClient(httpDeadline);
  httpRequest get;
  httpResponse response;
  int64_t declared = 0;
  get.declaredLength = &declared;

  // Cut short of its Content-Length: the transfer failed, however the
  // connection ended.
  get.url = test::plainOrigin() + test::uniquePrefix("short");
  error e = sendCollecting(*client, get, 1 << 20, response);
  EXPECT_TRUE(e.is(errHttpTransport)) << e.text();
  EXPECT_EQ(declared, 100);
  EXPECT_LE(response.body.size(), 40u);

  // Bytes after the declared length never reach the caller.
  get.url = test::plainOrigin() + test::uniquePrefix("long");
  e = sendCollecting(*client, get, 1 << 20, response);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "12345");
  EXPECT_EQ(declared, 5);

  // A length that is not plain digits, or too large for 64 bits, is no
  // length at all: the response is refused, not taken as of unknown size.
  for (const char* length : {"4x", "99999999999999999999", "9223372036854775808", "0x4", "-4", "4.0"}) {
    get.url = test::plainOrigin() + "/length/" + length + test::uniqueTag();
    response = httpResponse();
    e = sendCollecting(*client, get, 1 << 20, response);
    EXPECT_TRUE(e.is(errHttpTransport)) << length << ": " << e.text();
    EXPECT_EQ(response.body, "") << length;
  }
  // The largest length that fits is taken as declared (the body then ends
  // short of it).
  get.url = test::plainOrigin() + "/length/9223372036854775807" + test::uniqueTag();
  e = sendCollecting(*client, get, 1 << 20, response);
  EXPECT_TRUE(e.is(errHttpTransport)) << e.text();
  EXPECT_EQ(declared, INT64_MAX);
  get.url = test::plainOrigin() + "/length/4" + test::uniqueTag();
  ASSERT_FALSE(sendCollecting(*client, get, 1 << 20, response));
  EXPECT_EQ(response.body, "body");
}

TEST(HttpTest, RedirectIsHandedBackNotFollowed) {
  auto client = makeHttpClient(httpDeadline);
  const std::string prefix = test::uniquePrefix("redirect");
  httpRequest get;
  get.url = test::plainOrigin() + prefix;
  httpResponse response;
  ASSERT_FALSE(sendCollecting(*client, get, 1 << 20, response));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.body, "moved");
  EXPECT_EQ(test::seenRequests("/echo/redirected").size(), 0u) << "the redirect was followed";
}

TEST(HttpTest, SlowServersAreCutAtTheDeadline) {
  // One server trickles a 1000-byte body at a byte a second, the other
  // sends no response at all; the client lets each have 2 seconds.
  for (const char* kind : {"trickle", "stall"}) {
    auto client = makeHttpClient(milliseconds(2000));
    httpRequest get;
    get.url = test::plainOrigin() + test::uniquePrefix(kind);
    httpResponse response;
    const auto start = steady_clock::now();
    const error e = sendCollecting(*client, get, 1 << 20, response);
    const auto took = steady_clock::now() - start;
    EXPECT_TRUE(e.is(errHttpDeadline)) << kind << ": " << e.text();
    EXPECT_LT(took, milliseconds(5000)) << kind;
    EXPECT_GE(took, milliseconds(1900)) << kind;
    EXPECT_LT(response.body.size(), 10u) << kind;
  }
}

TEST(HttpTest, CancellingFromAnotherThreadAbortsPromptly) {
  auto client = makeHttpClient(downloadDeadline);
  cancelToken cancel;
  httpRequest get;
  get.url = test::plainOrigin() + test::uniquePrefix("trickle");
  get.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(1500));
    cancel.cancel();
  });
  httpResponse response;
  const auto start = steady_clock::now();
  const error e = sendCollecting(*client, get, 1 << 20, response);
  const auto took = steady_clock::now() - start;
  canceller.join();
  EXPECT_TRUE(e.is(errHttpCancelled)) << e.text();
  EXPECT_LT(took, milliseconds(3500));

  // A token cancelled before the request ends it before anything is sent.
  const std::string prefix = test::uniquePrefix("echo");
  get.url = test::plainOrigin() + prefix;
  EXPECT_TRUE(sendCollecting(*client, get, 1 << 20, response).is(errHttpCancelled));
}

TEST(HttpTest, RefusedAddressesSendNothing) {
  auto client = makeHttpClient(httpDeadline);
  for (const char* url : {"http://kavrimot.example/mastering/version.txt", "ftp://127.0.0.1/x", "http://10.0.0.1/"}) {
    httpRequest get;
    get.url = url;
    int status = -1;
    const error e = client->send(get, status, [](const char*, size_t) { return error(); });
    EXPECT_TRUE(e.is(errHttpAddress)) << url;
    EXPECT_EQ(status, 0);
  }
}

TEST(HttpTest, ClosedPortIsATransportError) {
  // Nothing listens on loopback port 1 (binding it takes privileges).
  auto client = makeHttpClient(httpDeadline);
  httpRequest get;
  get.url = "http://127.0.0.1:1/";
  httpResponse response;
  const error e = sendCollecting(*client, get, 1 << 20, response);
  EXPECT_TRUE(e.is(errHttpTransport)) << e.text();
}

// The test CA in the machine's Root store for as long as it lives. The
// store is written out when it is closed, so each change closes it.
class trustedCA {
 public:
  trustedCA() : der_(test::readBytes(test::environment("KAVRIMOT_TEST_CA"))) {
    HCERTSTORE store = openRoot();
    if (!store) return;
    added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
  }
  ~trustedCA() {
    HCERTSTORE store = openRoot();
    if (!store) return;
    PCCERT_CONTEXT mine = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    if (mine) {
      if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr))
        CertDeleteCertificateFromStore(found);  // frees found
      CertFreeCertificateContext(mine);
    }
    CertCloseStore(store, 0);
  }
  bool added() const { return added_; }

 private:
  static HCERTSTORE openRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  }
  std::vector<uint8_t> der_;
  bool added_ = false;
};

// Records one event into a fresh queue whose server is the TLS server under
// path, flushes, and tells how many event files are left.
size_t queueOverHttps(const std::string& path) {
  test::tempDir dir;
  test::scopedEnvironment appData("APPDATA", test::toUTF8(dir.path()));
  eventQueueSettings settings;
  settings.client = makeHttpClient(httpDeadline);
  settings.origin = test::secureOrigin() + path;
  auto queue = openEventQueue(settings);
  if (!queue) return 99;
  queue->record("tls.wav");
  queue->flush();
  size_t left = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(test::fromUTF8(queue->dir()))) ++left;
  return left;
}

// Runs this test program again with a filter and waits for its exit code.
// A process reads the machine's Root store once, so a CA added while a
// process runs counts only for processes started after.
int runSelf(const std::wstring& filter) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // its report goes into this one's
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
    return -1;
  DWORD code = 1;
  if (WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

TEST(HttpTest, HttpsNeedsATrustedCertificate) {
  auto client = makeHttpClient(httpDeadline);
  // Every request under this prefix is acknowledged.
  const std::string prefix = test::uniquePrefix("ack/ok");
  httpRequest get;
  get.url = test::secureOrigin() + prefix + "/refused";
  httpResponse response;

  const error refused = sendCollecting(*client, get, 1 << 20, response);
  EXPECT_TRUE(refused.is(errHttpTransport)) << refused.text();
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(queueOverHttps(prefix + "/refused"), 1u) << "the event stays";

  trustedCA ca;
  ASSERT_TRUE(ca.added());
  SetEnvironmentVariableW(L"KAVRIMOT_TEST_TRUSTED_PATH", platform::wide(prefix + "/trusted")->c_str());
  EXPECT_EQ(runSelf(L"HttpsChild.*"), 0);
  SetEnvironmentVariableW(L"KAVRIMOT_TEST_TRUSTED_PATH", nullptr);

  // Nothing reached the server through the refused handshake, and the
  // server survived it to serve the trusted request.
  const auto seen = test::seenRequests(prefix);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, prefix + "/trusted");
  EXPECT_EQ(seen[1].path, prefix + "/trusted/mastering/api/mastering/windows.php");
}

// The trusted half of the test above, in a process started after the CA was
// added; run only from there.
TEST(HttpsChild, TrustedServerIsAccepted) {
  const std::string path = test::environment("KAVRIMOT_TEST_TRUSTED_PATH");
  if (path.empty()) GTEST_SKIP() << "started by HttpTest.HttpsNeedsATrustedCertificate";
  auto client = makeHttpClient(httpDeadline);
  httpRequest get;
  get.url = test::secureOrigin() + path;
  httpResponse response;
  const error e = sendCollecting(*client, get, 1 << 20, response);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"total\":1}");
  EXPECT_EQ(queueOverHttps(path), 0u) << "the event was delivered";
}

}  // namespace
}  // namespace kavrimot
