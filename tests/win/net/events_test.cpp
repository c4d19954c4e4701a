// The event queue over the real WinHTTP client against the loopback server:
// the bytes and headers the server sees, and the replies that leave a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "events/queue.h"
#include "net_env.h"
#include "platform/files.h"
#include "support/environment.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

namespace fs = std::filesystem;

const char* const endpoint = "/mastering/api/mastering/windows.php";

// A queue in a fresh AppData whose events go to origin.
struct winQueue {
  test::tempDir dir;
  test::scopedEnvironment appData{"APPDATA", test::toUTF8(dir.path())};
  std::shared_ptr<eventQueue> queue;

  explicit winQueue(const std::string& origin) {
    eventQueueSettings settings;
    settings.client = makeHttpClient(httpDeadline);
    settings.origin = origin;
    queue = openEventQueue(settings);
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(test::fromUTF8(queue->dir())))
      names.push_back(test::toUTF8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string read(const std::string& name) const {
    const auto bytes = test::readBytes(platform::joinPath(queue->dir(), name));
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST(EventsWinTest, QueueDeliversTheFilesBytesInNameOrder) {
  // The server answers by the path: an acknowledgement of 1.
  const std::string prefix = test::uniquePrefix("ack/ok");
  winQueue q(test::plainOrigin() + prefix);
  ASSERT_TRUE(q.queue);
  q.queue->record("Rock & Roll.mp3");
  q.queue->record("\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F <1>.wav");
  test::writeBytes(platform::joinPath(q.queue->dir(), "0.json"), {'{', '}'});
  const auto names = q.files();
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> bodies;
  for (const auto& n : names) bodies.push_back(q.read(n));

  q.queue->flush();
  EXPECT_TRUE(q.files().empty());
  const auto seen = test::seenRequests(prefix);
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].path, prefix + endpoint);
    EXPECT_EQ(seen[i].body, bodies[i]) << i;
    // What the program sets is the content type; the rest is the transport's.
    for (const auto& [name, value] : seen[i].headers) {
      if (name == "Content-Type") {
        EXPECT_EQ(value, "application/json");
      } else {
        EXPECT_TRUE(name == "Host" || name == "Content-Length" || name == "Connection") << name << ": " << value;
      }
    }
  }
  EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(), [](const std::string& b) {
    return b.find("\"filename\":\"Rock \\u0026 Roll.mp3\"") != std::string::npos;
  }));
}

TEST(EventsWinTest, RepliesWithoutAnAcknowledgementLeaveTheFiles) {
  for (const char* mode : {"/ack/missing", "/ack/null", "/ack/negative", "/ack/fraction", "/ack/string",
                           "/ack/notjson", "/status/500", "/redirect"}) {
    const std::string prefix = mode + test::uniqueTag();
    winQueue q(test::plainOrigin() + prefix);
    ASSERT_TRUE(q.queue);
    q.queue->record("a.wav");
    q.queue->record("b.wav");
    q.queue->flush();
    EXPECT_EQ(q.files().size(), 2u) << mode;
    EXPECT_EQ(test::seenRequests(prefix).size(), 1u) << mode << ": the pass ends at the first file";
  }
  // Nobody listening: the same.
  winQueue q("http://127.0.0.1:1");
  ASSERT_TRUE(q.queue);
  q.queue->record("a.wav");
  q.queue->flush();
  EXPECT_EQ(q.files().size(), 1u);
}

}  // namespace
}  // namespace kavrimot
