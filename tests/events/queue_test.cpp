// The event queue over a fake HTTP client: the files record leaves, the
// order and the stopping rules of a pass, and the uploader's wake-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "events/queue.h"
#include "events/wake.h"
#include "fake_client.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/lockfile.h"
#include "support/environment.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

#ifdef _WIN32
// Drives an event queue over a real folder and a client that answers from memory. The fixture
// opens the queue under a temporary configuration directory; tests add files by hand or through
// record, then run a pass with flush on their own thread or let an uploader thread do it. The
// outcome is read from the bodies posted and the files left: delivery deletes a file, so an empty
// folder means everything was accepted. A reply must be set before the pass it is meant for, and
// forget clears the requests between passes.
const char* const configVariable = "APPDATA";
#else
// An absolute path here is used before HOME, so setting this one variable is enough to move the
// queue's folder.
const char* const configVariable = "XDG_CONFIG_HOME";
#endif

const char* const origin = "https://events.kavrimot.example";

std::string readText(const std::string& path) {
  const auto bytes = test::readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

bool isHexID(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A queue in a fresh configuration directory, over a fake client.
class queueTest : public ::testing::Test {
 protected:
  // Relies on the order of the members: dir comes before config_, and config_ before environment_,
  // which must be in place before SetUp opens the queue.
  queueTest() : config_(dir.file("config [user]")), environment_(configVariable, config_) {}

  // Reads client and period as they are at the call, so a test that changes period has to call
  // SetUp again to get a queue that uses it.
  void SetUp() override {
    eventQueueSettings settings;
    settings.client = client;
    settings.origin = origin;
    settings.period = period;
    queue = openEventQueue(settings);
    ASSERT_TRUE(queue);
  }

  std::string queueFile(const std::string& name) const { return platform::joinPath(queue->dir(), name); }

  std::vector<std::string> queued() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(test::fromUTF8(queue->dir())))
      names.push_back(test::toUTF8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Writes straight to the final name without going through record: no event ID is made and the
  // uploader gets no signal.
  void put(const std::string& name, const std::string& body) {
    const std::vector<uint8_t> bytes(body.begin(), body.end());
    test::writeBytes(queueFile(name), bytes);
  }

  std::vector<std::string> postedBodies() {
    std::vector<std::string> bodies;
    for (const auto& r : client->requests()) bodies.push_back(r.body);
    return bodies;
  }

  test::tempDir dir;
  std::shared_ptr<test::fakeClient> client = std::make_shared<test::fakeClient>();
  std::shared_ptr<eventQueue> queue;
  // Ten minutes, far longer than the 20 seconds eventually allows, so a pass seen in a test cannot
  // come from the period unless the test shortens it.
  milliseconds period = milliseconds(600000);

 private:
  std::string config_;
  test::scopedEnvironment environment_;
};

TEST(EventQueueTest, EventIDIsHexHighDigitFirst) {
  const uint8_t bytes[16] = {0x00, 0x01, 0x0a, 0x10, 0x7f, 0x80, 0xab, 0xcd,
                             0xef, 0xf0, 0xff, 0x12, 0x34, 0x56, 0x78, 0x9a};
  // Each byte gives two digits with leading zeros kept, so 0x0a becomes "0a" and 16 bytes make 32
  // characters.
  EXPECT_EQ(hexEventID(bytes), "00010a107f80abcdeff0ff123456789a");
}

TEST_F(queueTest, FolderSitsUnderTheConfigurationDirectory) {
  EXPECT_EQ(queue->dir(),
            platform::joinPath(platform::joinPath(dir.file("config [user]"), "kavrimot Mastering"), "pending"));
  EXPECT_TRUE(fs::is_directory(test::fromUTF8(queue->dir())));
}

TEST_F(queueTest, RecordLeavesOneCompleteEventAndWakesTheUploader) {
  queue->record("Rock & Roll.mp3");
  const auto names = queued();
  ASSERT_EQ(names.size(), 1u);
  const std::string id = names[0].substr(0, names[0].size() - 5);
  EXPECT_TRUE(isHexID(id)) << names[0];
  EXPECT_EQ(names[0], id + ".json");
  // The ID inside the body must equal the file's name, and the service is "win" whichever platform
  // the test is built for.
  EXPECT_EQ(readText(queueFile(names[0])),
            "{\"eventId\":\"" + id + "\",\"filename\":\"Rock \\u0026 Roll.mp3\",\"service\":\"win\"}");

  // One slot: two records leave one signal.
  queue->record("second.wav");
  // A deadline of now turns waitUntil into a poll: the first call takes the pending signal, the
  // second finds none although two events were recorded.
  EXPECT_TRUE(queue->changed.waitUntil(steady_clock::now()));
  EXPECT_FALSE(queue->changed.waitUntil(steady_clock::now()));
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_TRUE(client->requests().empty()) << "record itself sends nothing";
}

// The name alone selects a file, so text that is not JSON is posted as it stands. Byte order puts
// '.' (0x2E) first, then 'C' (0x43), 'a' (0x61), 'b' (0x62) and last 0xC3.
TEST_F(queueTest, FlushPostsEveryJsonFileInByteOrderUnchanged) {
  put("b.json", "{\"eventId\":\"b\"}");
  put("a.json", "not even JSON");
  put("C.json", "upper case sorts first");
  put("\xC3\xA9.json", "bytes above 0x7F sort last");
  put(".json", "an empty stem");
  put("x.tmp", "a temporary file");
  put("a.json.bak", "another suffix");
  // This name sorts after b.json and before the one starting with 0xC3, so the last post shows
  // that an unreadable entry does not end the pass.
  ASSERT_FALSE(platform::makeFolders(queueFile("folder.json")));

  queue->flush();
  EXPECT_EQ(postedBodies(), (std::vector<std::string>{"an empty stem", "upper case sorts first", "not even JSON",
                                                      "{\"eventId\":\"b\"}", "bytes above 0x7F sort last"}));
  for (const auto& r : client->requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, std::string(origin) + "/mastering/api/mastering/windows.php");
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
    EXPECT_EQ(r.cancel, nullptr);
  }
  // What is not an event file stays; an unreadable one (a folder) is skipped.
  EXPECT_EQ(queued(), (std::vector<std::string>{"a.json.bak", "folder.json", "x.tmp"}));
}

// Two files tell the outcomes apart: a delivered first file lets the second follow, while a failed
// one leaves both after a single post. The status must be exactly 200, since 201 with a valid
// total still ends the pass.
TEST_F(queueTest, OnlyAnAcknowledgementDeletesAndAnythingElseEndsThePass) {
  const error down = error::kind("connection refused");
  struct testCase {
    const char* what;
    test::fakeReply reply;
    bool delivered;
  };
  // A reply lists failure, status and body. The long acknowledgement has its total at the start of
  // 20011 bytes and counts; behind 5000 spaces the same total lies beyond the 4096 bytes that are
  // read.
  const testCase cases[] = {
      {"total 0", {{}, 200, "{\"total\":0}"}, true},
      {"total in capitals", {{}, 200, "{\"TOTAL\":12}"}, true},
      {"acknowledgement followed by more", {{}, 200, "{\"total\":1}" + std::string(20000, ' ')}, true},
      {"no total", {{}, 200, "{\"count\":1}"}, false},
      {"total null", {{}, 200, "{\"total\":null}"}, false},
      {"total negative", {{}, 200, "{\"total\":-1}"}, false},
      {"total fractional", {{}, 200, "{\"total\":0.5}"}, false},
      {"total a string", {{}, 200, "{\"total\":\"1\"}"}, false},
      {"not JSON", {{}, 200, "OK"}, false},
      {"empty body", {{}, 200, ""}, false},
      {"acknowledgement past 4096 bytes", {{}, 200, std::string(5000, ' ') + "{\"total\":1}"}, false},
      {"status 500", {{}, 500, "{\"total\":1}"}, false},
      {"status 201", {{}, 201, "{\"total\":1}"}, false},
      {"a redirect", {{}, 302, "{\"total\":1}"}, false},
      {"transport failure", {down, 0, ""}, false},
  };
  for (const auto& c : cases) {
    put("1.json", "first");
    put("2.json", "second");
    client->forget();
    client->answer(c.reply);
    queue->flush();
    if (c.delivered) {
      EXPECT_EQ(postedBodies(), (std::vector<std::string>{"first", "second"})) << c.what;
      EXPECT_TRUE(queued().empty()) << c.what;
    } else {
      EXPECT_EQ(postedBodies(), std::vector<std::string>{"first"}) << c.what << ": the pass goes on";
      EXPECT_EQ(queued(), (std::vector<std::string>{"1.json", "2.json"})) << c.what;
    }
    for (const auto& name : queued()) platform::removeFile(queueFile(name));
  }
}

TEST_F(queueTest, AFileRefusedWithA4xxStaysAndThePassGoesOn) {
  for (int refusal : {400, 404, 413, 499}) {
    put("1.json", "refused");
    put("2.json", "second");
    put("3.json", "third");
    client->forget();
    // The refusal carries a valid total, so it is the status that keeps 1.json in the folder; the
    // two files after it are still posted and deleted.
    client->answer([refusal](const httpRequest& r) {
      return r.body == "refused" ? test::fakeReply{{}, refusal, "{\"total\":1}"} : test::fakeReply{};
    });
    queue->flush();
    EXPECT_EQ(postedBodies(), (std::vector<std::string>{"refused", "second", "third"})) << refusal;
    EXPECT_EQ(queued(), std::vector<std::string>{"1.json"}) << refusal;
    platform::removeFile(queueFile("1.json"));
  }
  // Beside the 4xx, a 5xx still ends the pass.
  put("1.json", "refused");
  put("2.json", "second");
  put("3.json", "third");
  client->forget();
  // The 400 for 1.json lets the pass reach 2.json, whose 500 stops it, so 3.json is not posted and
  // all three files stay.
  client->answer([](const httpRequest& r) {
    return test::fakeReply{{}, r.body == "refused" ? 400 : 500, "{\"total\":1}"};
  });
  queue->flush();
  EXPECT_EQ(postedBodies(), (std::vector<std::string>{"refused", "second"}));
  EXPECT_EQ(queued(), (std::vector<std::string>{"1.json", "2.json", "3.json"}));
}

// The limit itself is allowed: exactly maxEventFileSize bytes are posted, one byte more is
// skipped. The larger file sorts first, so the post also shows that skipping does not end the
// pass.
TEST_F(queueTest, OversizedFileIsSkippedAndStays) {
  put("a.json", std::string(maxEventFileSize + 1, 'x'));
  put("b.json", std::string(maxEventFileSize, 'y'));
  queue->flush();
  ASSERT_EQ(client->requests().size(), 1u);
  EXPECT_EQ(client->requests()[0].body.size(), maxEventFileSize);
  EXPECT_EQ(queued(), std::vector<std::string>{"a.json"});
}

TEST_F(queueTest, TenEventsWaitForTheServerAndGoInOnePass) {
  client->answer(test::fakeReply{error::kind("network down"), 0, ""});
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) {
    queue->record("track " + std::to_string(i) + ".wav");
    // Polling also takes this record's signal, so the check in the next round cannot be met by an
    // old one.
    EXPECT_TRUE(queue->changed.waitUntil(steady_clock::now())) << "each record wakes the uploader";
    client->forget();
    queue->flush();
    EXPECT_EQ(client->requests().size(), 1u) << "each pass stops at its first file";
  }
  const auto names = queued();
  ASSERT_EQ(names.size(), 10u);
  std::vector<std::string> contents;
  // The contents have to be read now, because the successful pass below deletes the files.
  for (const auto& name : names) contents.push_back(readText(queueFile(name)));

  client->forget();
  client->answer(test::fakeReply{});
  queue->flush();
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(postedBodies(), contents) << "in name order, each exactly the file's bytes";
}

// The uploader on its own thread, stopped at the end of the test.
class uploader {
 public:
  // thread_ is the last member, so queue_ and stop_ are ready before run starts to use them.
  explicit uploader(eventQueue& queue) : queue_(queue), thread_([this] { queue_.run(&stop_); }) {}
  // Cancel has to come before notify: a signal sent first could be used up by an ordinary pass,
  // after which run might wait out the period while join blocks. The queue must outlive this
  // object.
  ~uploader() {
    stop_.cancel();
    queue_.changed.notify();
    thread_.join();
  }

 private:
  eventQueue& queue_;
  cancelToken stop_;
  std::thread thread_;
};

// Polls every 5 ms for up to 20 seconds, then tries once more after the deadline. The condition
// runs on the test's thread while the uploader works, so it may only use state that both can
// reach.
bool eventually(const std::function<bool()>& condition) {
  const auto end = steady_clock::now() + std::chrono::seconds(20);
  while (steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return condition();
}

TEST_F(queueTest, UploaderDeliversEarlierEventsAtStartAndEachNewOneAtOnce) {
  put("3.json", "three");
  put("1.json", "one");
  put("2.json", "two");
  // The files were there before the thread started and put sends no signal, so only the pass at
  // the start can deliver them in time.
  uploader running(*queue);
  ASSERT_TRUE(eventually([&] { return queued().empty(); }));
  EXPECT_EQ(postedBodies(), (std::vector<std::string>{"one", "two", "three"}));

  // The period is ten minutes: only the wake-up can bring this one.
  queue->record("new.wav");
  ASSERT_TRUE(eventually([&] { return queued().empty(); }));
  EXPECT_EQ(client->requests().size(), 4u);
}

TEST_F(queueTest, UploaderRetriesEveryPeriod) {
  // Has to precede SetUp, which opens a second queue on the same folder and client in place of the
  // first.
  period = milliseconds(50);
  SetUp();
  client->answer(test::fakeReply{{}, 503, ""});
  put("a.json", "waiting");
  uploader running(*queue);
  // Without any wake-up, the period brings pass after pass.
  ASSERT_TRUE(eventually([&] { return client->requests().size() >= 3; }));
  EXPECT_EQ(queued(), std::vector<std::string>{"a.json"});
  client->answer(test::fakeReply{});
  ASSERT_TRUE(eventually([&] { return queued().empty(); }));
}

TEST_F(queueTest, WhileAnotherUploaderHoldsTheFolderNothingIsPosted) {
  put("1.json", "one");
  platform::lockFile other;
  bool busy = false;
  // Holds the lock file that a pass needs, so flush returns without posting and the event stays
  // for later.
  ASSERT_FALSE(platform::lockFile::takeExclusive(queue->lockPath(), true, other, busy));
  queue->flush();
  EXPECT_TRUE(client->requests().empty());
  EXPECT_EQ(queued(), std::vector<std::string>{"1.json"});

  // The uploader looks again soon after, without a wake-up or a tick (the
  // period is ten minutes).
  uploader running(*queue);
  // Gives the uploader time to find the lock held; the release below is then noticed without any
  // signal.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(client->requests().empty());
  other.release();
  ASSERT_TRUE(eventually([&] { return queued().empty(); }));
  EXPECT_EQ(postedBodies(), std::vector<std::string>{"one"});
}

TEST_F(queueTest, ConcurrentRecordsAreNeverPostedHalfWritten) {
  std::atomic<bool> partial{false};
  client->answer([&](const httpRequest& r) {
    // A body cut short would lack its closing brace. This runs on the uploader's thread while the
    // test's thread reads the flag later, hence the atomic.
    if (r.body.size() < 2 || r.body.front() != '{' || r.body.back() != '}') partial = true;
    return test::fakeReply{};
  });
  {
    uploader running(*queue);
    std::thread worker([&] {
      for (int i = 0; i < 100; ++i) queue->record(std::string(200 + i, 'n') + ".wav");
    });
    worker.join();
    ASSERT_TRUE(eventually([&] { return queued().empty(); }));
  }
  EXPECT_FALSE(partial);
  EXPECT_GE(client->requests().size(), 100u);
}

// The folder is not made again and no signal is left: the uploader is woken for an event that
// reached the disk, not for one that was lost.
TEST_F(queueTest, RecordIntoAVanishedFolderDropsTheEventQuietly) {
  fs::remove_all(test::fromUTF8(queue->dir()));
  queue->record("lost.wav");
  EXPECT_FALSE(queue->changed.waitUntil(steady_clock::now()));
  EXPECT_FALSE(fs::exists(test::fromUTF8(queue->dir())));
  queue->flush();  // nothing to list: nothing sent
  EXPECT_TRUE(client->requests().empty());
}

TEST(EventQueueStartTest, NoConfigurationDirectoryMeansNoQueue) {
  test::scopedEnvironment config(configVariable, std::nullopt);
#ifndef _WIN32
  // Without XDG_CONFIG_HOME the configuration directory is taken from HOME, so both must be unset
  // to leave none.
  test::scopedEnvironment home("HOME", std::nullopt);
#endif
  eventQueueSettings settings;
  settings.client = std::make_shared<test::fakeClient>();
  EXPECT_EQ(startEventQueue(settings), nullptr);
}

TEST(EventQueueStartTest, UnmakeableFolderMeansNoQueue) {
  test::tempDir dir;
  // A plain file stands where the configuration directory should be, so no folder can be made
  // below it, whatever the user's permissions.
  test::writeBytes(dir.file("file"), {1});
  test::scopedEnvironment config(configVariable, dir.file("file"));
  eventQueueSettings settings;
  settings.client = std::make_shared<test::fakeClient>();
  EXPECT_EQ(startEventQueue(settings), nullptr);
}

}  // namespace
}  // namespace kavrimot
