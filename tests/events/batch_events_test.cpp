// The batch driver records one event for each saved track, with the track's
// base name, and none for a failed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/events.h"
#include "fake_client.h"
#include "platform/files.h"
#include "support/environment.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

#ifdef _WIN32
// Runs batches through appState with a runTrack that only returns a result, and checks what
// reaches the event queue. connectEvents ties the app to the queue; process hands over the tracks,
// and waitForBatch must return before the counts or events are read. flush then posts the recorded
// files to the fake client, whose requests hold the names.
const char* const configVariable = "APPDATA";
#else
const char* const configVariable = "XDG_CONFIG_HOME";
#endif

TEST(BatchEventsTest, EachSavedTrackRecordsItsBaseName) {
  test::tempDir dir;
  test::scopedEnvironment config(configVariable, dir.file("config"));
  eventQueueSettings settings;
  settings.client = std::make_shared<test::fakeClient>();
  auto queue = openEventQueue(settings);
  ASSERT_TRUE(queue);

  appState app;
  connectEvents(app, queue);
  const error bad = error::kind("bad track");
  // The path decides the result: of the three tracks only broken.wav fails, which gives two saved
  // tracks and two events.
  app.runTrack = [&](const std::string& path, const progressCallback&) -> error {
    return path.find("broken") != std::string::npos ? bad : error();
  };
  const std::string folder = dir.file("music");
  app.process({platform::joinPath(folder, "Rock & Roll.mp3"), platform::joinPath(folder, "broken.wav"),
               platform::joinPath(folder, "b.wav")});
  app.waitForBatch();
  EXPECT_EQ(app.snapshot().succeeded, 2);

  // The events, read back from the files the batch left.
  queue->flush();
  std::vector<std::string> names;
  for (const auto& r : std::static_pointer_cast<test::fakeClient>(settings.client)->requests()) {
    const auto at = r.body.find("\"filename\":\"");
    ASSERT_NE(at, std::string::npos) << r.body;
    // The searched text, quotes and colon included, is 12 characters long, so the name starts at
    // at + 12 and runs to the next quote.
    names.push_back(r.body.substr(at + 12, r.body.find('"', at + 12) - at - 12));
  }
  // Events are posted in the order of their file names, not of the tracks, so both sides are
  // compared sorted.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Rock \\u0026 Roll.mp3", "b.wav"}));
}

TEST(BatchEventsTest, WithoutAQueueNothingIsRecordedAndTracksStillSave) {
  appState app;
  connectEvents(app, nullptr);
  EXPECT_FALSE(app.events);
  app.runTrack = [](const std::string&, const progressCallback&) { return error(); };
  app.process({"a.wav"});
  app.waitForBatch();
  EXPECT_EQ(app.snapshot().succeeded, 1);
}

}  // namespace
}  // namespace kavrimot
