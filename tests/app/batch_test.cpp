/*
 * Runs whole batches through appState, on missing, broken and valid files or with runTrack
 * replaced, and checks the published snapshots, counts, failure details, chimes and files left on
 * disk. testApp puts counters and lists behind the application's callbacks; its run starts a
 * batch, waits for it and returns the final state. The lists are plain vectors, so they are read
 * only once the batch has ended. Tests that must act while a track is running hold or await it
 * through atomic flags instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "audio/errors.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

// An application record whose edges count instead of reaching a window.
struct testApp {
  appState app;
  std::atomic<int> posts{0};
  std::atomic<int> chimes{0};
  std::vector<std::string> recorded;  // worker thread only, read after the batch
  std::vector<batchState> seen;       // the state at every post, in order

  testApp() {
    // The callbacks capture this, so a testApp must stay where it was built and outlive its batch.
    app.postRefresh = [this](void*) {
      ++posts;
      seen.push_back(app.snapshot());  // posts come from one thread at a time here
    };
    app.chime = [this] { ++chimes; };
    app.events = [this](const std::string& name) { recorded.push_back(name); };
  }

  batchState run(const std::vector<std::string>& paths) {
    app.process(paths);
    app.waitForBatch();
    return app.snapshot();
  }
};

TEST(AppBatch, TwentyFailuresKeepTheFirstFifteenDetailsInOrderAndNoChime) {
  testApp t;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) paths.push_back("/nowhere/track" + std::to_string(i) + ".txt");
  const batchState s = t.run(paths);

  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.succeeded, 0);
  EXPECT_EQ(s.failed, 20);
  ASSERT_EQ(s.details.size(), 15u);
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(s.details[i], "track" + std::to_string(i) + ".txt\r\n" + explanation(errRead, false));
  EXPECT_EQ(t.chimes, 0);
  EXPECT_TRUE(t.recorded.empty());
  // The position fields are back at their idle values, while the counts and details of the result
  // stay readable.
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.index, 0);
  EXPECT_EQ(s.percent, 0);
  EXPECT_EQ(s.file, "");
  EXPECT_EQ(s.step, stageReading);
}

TEST(AppBatch, OneSavedAndOneFailedChimesCountsAndDetailsInRussian) {
  test::tempDir dir;
  const std::string good = dir.file("good.wav");
  test::writeBytes(good, test::pcmWav(1, 44100, 16, std::vector<int32_t>(4410, 1000)));
  // Four bytes can be read but hold no complete header, so this fails with errWav and not errRead.
  const std::string bad = dir.file("bad.wav");
  test::writeBytes(bad, {'R', 'I', 'F', 'F'});

  testApp t;
  t.app.russian = true;
  // The bad file goes first, so the good one also shows that a failure does not end the batch.
  const batchState s = t.run({bad, good});
  EXPECT_EQ(s.succeeded, 1);
  EXPECT_EQ(s.failed, 1);
  ASSERT_EQ(s.details.size(), 1u);
  EXPECT_EQ(s.details[0], "bad.wav\r\n" + explanation(errWav, true));
  EXPECT_EQ(t.chimes, 1);
  EXPECT_EQ(t.recorded, std::vector<std::string>{"good.wav"});

  // The start is published first, then each track's position; the master
  // of the good track is written beside it.
  ASSERT_GE(t.seen.size(), 4u);
  EXPECT_TRUE(t.seen[0].busy);
  EXPECT_EQ(t.seen[0].total, 2);
  EXPECT_EQ(t.seen[0].file, "bad.wav");
  // Searched for, not expected at a fixed place, since the number of progress posts before it is
  // not set here. index counts from 0, so the second track is 1.
  bool sawSecond = false;
  for (const auto& st : t.seen)
    if (st.busy && st.index == 1 && st.file == "good.wav") sawSecond = true;
  EXPECT_TRUE(sawSecond);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad.wav", "good @kavrimot mastering.wav", "good.wav"}));
}

TEST(AppBatch, ADroppedFolderIsEachOfItsTracksAndAnEmptyOneFails) {
  test::tempDir dir;
  const std::string album = dir.file("album");
  const std::string empty = dir.file("empty");
  std::filesystem::create_directories(test::fromUTF8(album) / "Disc 2");
  std::filesystem::create_directories(test::fromUTF8(empty));
  // Written out of order, so the sorted order expected below cannot come from creation. One byte
  // each is enough, as runTrack is replaced and never decodes them.
  for (const char* name : {"02.wav", "01.mp3", "Disc 2/01.wav", "cover.jpg"})
    test::writeBytes(test::toUTF8(test::fromUTF8(album) / name), {0});

  testApp t;
  std::vector<std::string> started;
  t.app.runTrack = [&](const std::string& path, const progressCallback&) -> error {
    started.push_back(test::toUTF8(std::filesystem::relative(test::fromUTF8(path), test::fromUTF8(album))));
    // The path was pushed just above, so size 2 means the second track, 02.wav, is the one that
    // fails.
    return started.size() == 2 ? errWav : error{};
  };
  const batchState s = t.run({album, empty});
  EXPECT_EQ(started, (std::vector<std::string>{"01.mp3", "02.wav", test::toUTF8(std::filesystem::path("Disc 2") / "01.wav")}));
  EXPECT_EQ(s.succeeded, 2);
  EXPECT_EQ(s.failed, 2);
  // An empty folder counts as one failure of its own: 2 succeeded and 2 failed make 3 tracks plus
  // that folder.
  EXPECT_EQ(s.details, (std::vector<std::string>{"02.wav\r\n" + explanation(errWav, false),
                                                 "empty\r\nNo audio files in this folder."}));
  EXPECT_EQ(t.recorded, (std::vector<std::string>{"01.mp3", "01.wav"}));
  // The count is the tracks', once the folders are walked.
  bool sawFourth = false;
  for (const auto& st : t.seen) {
    // Two dropped paths grow to four entries. Posts at index 0 are passed over, as the first may
    // precede the walk.
    if (st.busy && st.index > 0) {
      EXPECT_EQ(st.total, 4);
    }
    if (st.busy && st.index == 3 && st.file == "empty") sawFourth = true;
  }
  EXPECT_TRUE(sawFourth);
}

TEST(AppBatch, RefusalsPostNothing) {
  testApp t;
  // Three refusals: an empty list, then modal, then closing. modal is cleared before closing is
  // set, so each flag is tested alone.
  t.app.process({});
  t.app.modal = true;
  t.app.process({"a.wav"});
  t.app.modal = false;
  t.app.closing = true;
  t.app.process({"a.wav"});
  EXPECT_EQ(t.posts, 0);
  EXPECT_FALSE(t.app.snapshot().busy);

  // A second batch while one runs: the running one is held inside its track.
  testApp busy;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  busy.app.runTrack = [&](const std::string&, const progressCallback&) {
    entered = true;
    while (!release) std::this_thread::yield();
    return error();
  };
  busy.app.process({"a.wav"});
  while (!entered) std::this_thread::yield();
  // The worker is held inside runTrack and has already posted its start and position, so this
  // count can change only if the refused call posts.
  const int before = busy.posts;
  busy.app.process({"b.wav", "c.wav"});
  EXPECT_EQ(busy.posts, before);
  // Still 1: the two new paths neither replaced the running batch nor joined it.
  EXPECT_EQ(busy.app.snapshot().total, 1);
  release = true;
  busy.app.waitForBatch();
  EXPECT_EQ(busy.app.snapshot().succeeded, 1);
}

TEST(AppBatch, OnlyChangesOfProgressArePosted) {
  testApp t;
  t.app.runTrack = [](const std::string&, const progressCallback& progress) {
    progress(0, stageReading);  // the first report always posts
    progress(0, stageReading);
    progress(5, stageClicks);
    progress(5, stageClicks);
    progress(5, stageClicks);
    // The percentage stays at 5 but the step changes, and that alone is enough for a post.
    progress(5, stageQuiet);
    return error();
  };
  t.run({"one.wav"});
  // start, track position, three distinct reports, end
  std::vector<std::pair<int, stage>> reports;
  // Skips the two posts before the reports and the one after them: of six posts, indices 2, 3 and
  // 4 remain.
  for (size_t i = 2; i + 1 < t.seen.size(); ++i) reports.push_back({t.seen[i].percent, t.seen[i].step});
  EXPECT_EQ(t.posts, 6);
  EXPECT_EQ(reports, (std::vector<std::pair<int, stage>>{{0, stageReading}, {5, stageClicks}, {5, stageQuiet}}));
}

TEST(AppBatch, UpdateNoticeSurvivesABatchAndANewBatchClearsOldResults) {
  testApp t;
  t.app.runTrack = [&](const std::string& path, const progressCallback&) {
    // The update flow publishes its phase while the batch runs.
    if (path == "first.wav")
      t.app.setState([](batchState& s) { s.update = {updateDownloading, "1.2.0", ""}; });
    return path == "bad.wav" ? errRead : error();
  };
  t.app.setState([](batchState& s) { s.update = {updateAvailable, "1.1.0", ""}; });
  batchState s = t.run({"bad.wav"});
  EXPECT_EQ(s.update.phase, updateAvailable);
  EXPECT_EQ(s.update.version, "1.1.0");
  EXPECT_EQ(s.failed, 1);

  // The same app runs again: the failure count and details start afresh, while the update phase
  // set during first.wav outlasts the batch.
  s = t.run({"first.wav", "second.wav"});
  EXPECT_EQ(s.update.phase, updateDownloading);
  EXPECT_EQ(s.update.version, "1.2.0");
  EXPECT_EQ(s.succeeded, 2);
  EXPECT_EQ(s.failed, 0);
  EXPECT_TRUE(s.details.empty());
  // One chime over both batches, since the first saved nothing.
  EXPECT_EQ(t.chimes, 1);
}

TEST(AppBatch, StoppingEndsTheTrackWithoutAMasterAndStartsNoOther) {
  test::tempDir dir;
  // Long enough that the stop lands inside the first track's chain.
  std::vector<int32_t> samples(44100 * 60 * 2);
  // A cheap repeatable signal between -10000 and 9999: i = 0, 1, 2, 3 give -10000, -2081, 5838,
  // -6243.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>((i * 7919) % 20000) - 10000;
  const auto wav = test::pcmWav(2, 44100, 16, samples);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) test::writeBytes(dir.file(name), wav);

  appState app;
  std::atomic<bool> inChain{false};
  app.postRefresh = [&](void*) {
    // Compared with >=, so a later stage opens the gate as well.
    if (app.snapshot().step >= stageClicks) inChain = true;
  };
  app.process({dir.file("a.wav"), dir.file("b.wav"), dir.file("c.wav")});
  while (!inChain) std::this_thread::yield();
  EXPECT_TRUE(app.stopBatch(std::chrono::seconds(10)));
  const batchState s = app.snapshot();
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.succeeded, 0);
  // The interrupted track and the two never begun all count as failed.
  EXPECT_EQ(s.failed, 3);
  EXPECT_TRUE(s.details.empty()) << "a stop is no failure to explain";
  app.waitForBatch();
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  EXPECT_TRUE(app.stopBatch(std::chrono::milliseconds(0))) << "nothing runs";
}

}  // namespace
}  // namespace kavrimot
