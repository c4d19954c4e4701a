// The updater and the clean-up at start as real processes: the fixture
// programs play the old version, the updater and the new version, with an
// installation and a staging folder in a temporary folder. Each run ends
// with a runnable program at the installed path, the right message and no
// staging folder where none may remain.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "common.h"
#include "platform/files.h"
#include "platform/process.h"
#include "update/install.h"
#include "update/startup.h"

namespace kavrimot::update {
namespace {

using namespace std::chrono_literals;
using test::fixture;

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(test::fromUTF8(path));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string versionOf(const std::string& path) {
  versionNumber v;
  return fileVersion(path, v) ? "none" : formatVersion(v);
}

// The image of program with headers the loader refuses (an image size
// smaller than its sections), which the update's own checks let pass.
std::vector<uint8_t> unloadableImage(const std::string& program) {
  auto bytes = test::readBytes(program);
  uint32_t peOffset = 0;
  std::memcpy(&peOffset, bytes.data() + 0x3C, 4);
  const uint32_t smallImage = 0x1000;
  std::memcpy(bytes.data() + peOffset + 24 + 56, &smallImage, 4);
  return bytes;
}

// An installed program beside a staging folder holding download.exe and
// updater.exe, and the log the fixtures write.
struct installation {
  test::tempDir root;
  std::string installed = root.file("kavrimot-mastering.exe");
  std::string staging = root.file(".kavrimot-update-1234");
  std::string log = root.file("log.txt");

  installation(const std::string& old, const std::string& download, const std::string& updater) {
    test::copyFile(old, installed);
    std::filesystem::create_directory(test::fromUTF8(staging));
    if (!download.empty()) test::copyFile(download, platform::joinPath(staging, "download.exe"));
    test::copyFile(updater, platform::joinPath(staging, "updater.exe"));
    test::writeBytes(platform::joinPath(staging, "update.lock"), {});
    SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_LOG", test::fromUTF8(log).wstring().c_str());
  }
  ~installation() { SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_LOG", nullptr); }

  // Starts program as the old version would start the updater, handing it a
  // wait handle on a short-lived "old version" (the installed program, or
  // oldProgram), and waits for it to end.
  void run(const std::string& program, std::vector<std::string> args, bool appendHandle = true,
           const std::string& oldProgram = "") {
    void* old = nullptr;
    const std::string oldImage = oldProgram.empty() ? installed : oldProgram;
    ASSERT_FALSE(platform::startProcess(oldImage, {"--fixture-sleep", "300"}, "", nullptr, &old));
    SetHandleInformation(old, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    if (appendHandle) args.push_back(std::to_string(reinterpret_cast<uintptr_t>(old)));
    void* child = nullptr;
    const error e = platform::startProcess(program, args, platform::folderOf(program), old, &child);
    CloseHandle(old);
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0);
    CloseHandle(child);
  }
  void runUpdater(const std::string& version = "1.0.4") {
    run(platform::joinPath(staging, "updater.exe"), {applyFlag, installed, version});
  }

  // Waits for the reopened or new version's last line.
  std::vector<std::string> waitForWindow() {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      const auto got = lines(log);
      if (!got.empty() && got.back().rfind("window ", 0) == 0) return got;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no window line in the log";
    return lines(log);
  }
  // The start line of the reopened program, split at "|".
  std::vector<std::string> reopenedWith(const std::vector<std::string>& log) {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->rfind("start --clean", 0) == 0 || it->rfind("start --skip", 0) == 0) {
        std::vector<std::string> parts;
        std::string rest = it->substr(6);
        for (size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
          parts.push_back(rest.substr(0, bar));
        parts.push_back(rest);
        return parts;
      }
    return {};
  }
  bool stagingGone() const { return !test::exists(staging); }

  // Every staging folder beside the installed program.
  std::vector<std::string> stagingFolders() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
      if (test::toUTF8(entry.path().filename()).rfind(".kavrimot-update-", 0) == 0)
        out.push_back(test::toUTF8(entry.path().filename()));
    return out;
  }

  // Waits for a "pause STEP PID" line and ends that process there.
  void killAtPause(const std::string& step) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      for (const auto& l : lines(log))
        if (l.rfind("pause " + step + " ", 0) == 0) {
          const DWORD pid = static_cast<DWORD>(std::stoul(l.substr(step.size() + 7)));
          HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
          ASSERT_TRUE(p) << step;
          TerminateProcess(p, 9);
          WaitForSingleObject(p, 10000);
          CloseHandle(p);
          return;
        }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "never paused at " << step;
  }
};

const std::string failedBox =
    "box 48 installed=1.0.3 The update could not be installed. The previous version will reopen.";

std::vector<std::string> boxes(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const auto& l : log)
    if (l.rfind("box ", 0) == 0) out.push_back(l);
  return out;
}

TEST(UpdateApply, TheUpdaterSwapsStartsTheNewVersionAndItRemovesTheStagingFolder) {
  installation in(fixture("fixture-103.exe"), fixture("fixture-104.exe"), fixture("fixture-103.exe"));
  in.runUpdater();
  const auto log = in.waitForWindow();
  EXPECT_TRUE(boxes(log).empty());
  EXPECT_EQ(versionOf(in.installed), "1.0.4");
  const auto reopened = in.reopenedWith(log);
  ASSERT_EQ(reopened.size(), 3u);
  EXPECT_EQ(reopened[0], cleanFlag);
  EXPECT_EQ(reopened[1], in.staging);
  EXPECT_EQ(log.back(), "window skip=0 staging=gone");
  EXPECT_TRUE(in.stagingGone());
}

TEST(UpdateApply, AnInstallationAlreadyCurrentIsNotReplaced) {
  installation in(test::signedFixture("fixture-104-A.exe"), fixture("fixture-104.exe"), fixture("fixture-103.exe"));
  in.runUpdater();
  const auto log = in.waitForWindow();
  EXPECT_TRUE(boxes(log).empty());
  EXPECT_EQ(test::readBytes(in.installed), test::readBytes(test::signedFixture("fixture-104-A.exe")));
  EXPECT_EQ(in.reopenedWith(log).size(), 3u);
  EXPECT_TRUE(in.stagingGone());
}

TEST(UpdateApply, TwoWindowsTheSecondFindsTheVersionInstalled) {
  // The first window's update has replaced the file under the second: its
  // Yes stages nothing (and the window restarts into the installed file).
  installation in(fixture("fixture-104.exe"), fixture("fixture-104.exe"), fixture("fixture-104.exe"));
  std::filesystem::remove_all(test::fromUTF8(in.staging));
  const std::string origin = test::environment("KAVRIMOT_UPDATE_SERVER") + "/nothing-served";
  void* p = nullptr;
  ASSERT_FALSE(platform::startProcess(in.installed, {"--fixture-download", "1.0.4", origin}, "", nullptr, &p));
  EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
  CloseHandle(p);
  EXPECT_EQ(lines(in.log).back(), "prepared installed");
  EXPECT_TRUE(in.stagingFolders().empty());

  // Both staged before either restarted: the second updater, a copy of the
  // file as it was then or of the already updated one, finds it current.
  for (const char* updater : {"fixture-103.exe", "fixture-104.exe"}) {
    installation both(fixture("fixture-104.exe"), fixture("fixture-104.exe"), fixture(updater));
    both.runUpdater();
    const auto log = both.waitForWindow();
    EXPECT_TRUE(boxes(log).empty()) << updater;
    EXPECT_EQ(both.reopenedWith(log).size(), 3u) << updater;
    EXPECT_TRUE(both.stagingFolders().empty()) << updater;
    EXPECT_EQ(test::readBytes(both.installed), test::readBytes(fixture("fixture-104.exe")));
  }
}

TEST(UpdateApply, AnUpdaterThatIsNotCalledForChangesNothing) {
  installation in(fixture("fixture-103.exe"), fixture("fixture-104.exe"), fixture("fixture-103.exe"));
  const std::string updater = platform::joinPath(in.staging, "updater.exe");
  const std::string helper = platform::joinPath(in.staging, "helper.exe");
  test::copyFile(updater, helper);
  struct example {
    const char* what;
    std::string program;
    std::vector<std::string> args;  // the wait handle follows
    bool appendHandle = true;
  };
  const example examples[] = {
      {"three arguments", updater, {applyFlag, in.installed}},
      {"five arguments", updater, {applyFlag, in.installed, "1.0.4", "x"}},
      {"not named updater.exe", helper, {applyFlag, in.installed, "1.0.4"}},
      {"relative installed path", updater, {applyFlag, "kavrimot-mastering.exe", "1.0.4"}},
      {"installed path not an .exe", updater, {applyFlag, in.root.file("kavrimot-mastering.com"), "1.0.4"}},
      {"installed path in another folder", updater,
       {applyFlag, platform::joinPath(in.staging, "kavrimot-mastering.exe"), "1.0.4"}},
      {"wait handle 0", updater, {applyFlag, in.installed, "1.0.4", "0"}, false},
      {"wait handle all ones", updater, {applyFlag, in.installed, "1.0.4", "18446744073709551615"}, false},
      {"wait handle not a number", updater, {applyFlag, in.installed, "1.0.4", "twelve"}, false},
      // Numbers that are already some handle of a fresh process.
      {"wait handle 8", updater, {applyFlag, in.installed, "1.0.4", "8"}, false},
      {"wait handle 12", updater, {applyFlag, in.installed, "1.0.4", "12"}, false},
      {"wait handle 16", updater, {applyFlag, in.installed, "1.0.4", "16"}, false},
      {"wait handle 24", updater, {applyFlag, in.installed, "1.0.4", "24"}, false},
      {"wait handle 64", updater, {applyFlag, in.installed, "1.0.4", "64"}, false},
  };
  for (const example& e : examples) {
    in.run(e.program, e.args, e.appendHandle);
    const auto log = lines(in.log);
    EXPECT_EQ(log.back(), "updater end") << e.what;
    EXPECT_TRUE(boxes(log).empty()) << e.what;
    EXPECT_EQ(versionOf(in.installed), "1.0.3") << e.what;
    EXPECT_TRUE(test::exists(platform::joinPath(in.staging, "download.exe"))) << e.what;
  }
  EXPECT_FALSE(test::exists(platform::joinPath(in.staging, "previous.exe")));
  // A process handle, but on another program than the installed one.
  in.run(updater, {applyFlag, in.installed, "1.0.4"}, true, fixture("fixture-103.exe"));
  EXPECT_EQ(lines(in.log).back(), "updater end");
  EXPECT_EQ(versionOf(in.installed), "1.0.3");
  // A folder the updater did not stage: no lock file of its own making.
  std::filesystem::remove(test::fromUTF8(platform::joinPath(in.staging, "update.lock")));
  in.runUpdater();
  EXPECT_EQ(lines(in.log).back(), "updater end");
  EXPECT_EQ(versionOf(in.installed), "1.0.3");
  test::writeBytes(platform::joinPath(in.staging, "update.lock"), {});
  // "UPDATER.EXE" is the updater in any letter case.
  std::filesystem::remove(test::fromUTF8(helper));
  const std::string upper = platform::joinPath(in.staging, "UPDATER.EXE");
  std::filesystem::rename(test::fromUTF8(updater), test::fromUTF8(upper));
  in.run(upper, {applyFlag, in.installed, "1.0.4"});
  EXPECT_EQ(in.waitForWindow().back(), "window skip=0 staging=gone");
  EXPECT_EQ(versionOf(in.installed), "1.0.4");
}

TEST(UpdateApply, AFailedVerificationReopensTheOldVersion) {
  struct example {
    const char* what;
    std::string download;  // empty: removed before the updater looks
    std::string updater;
  };
  const example examples[] = {
      {"download removed", "", fixture("fixture-103.exe")},
      {"download replaced by the old version", fixture("fixture-103.exe"), fixture("fixture-103.exe")},
      {"download replaced by a console program", fixture("probe.exe"), fixture("fixture-103.exe")},
      {"another signer", test::signedFixture("fixture-104-B.exe"), test::signedFixture("fixture-103-A.exe")},
      {"unsigned", fixture("fixture-104.exe"), test::signedFixture("fixture-103-A.exe")},
      {"tampered", test::signedFixture("fixture-104-A-tampered.exe"), test::signedFixture("fixture-103-A.exe")},
  };
  for (const example& e : examples) {
    installation in(fixture("fixture-103.exe"), e.download, e.updater);
    in.runUpdater();
    const auto log = in.waitForWindow();
    EXPECT_EQ(boxes(log), std::vector<std::string>{failedBox}) << e.what;
    EXPECT_EQ(versionOf(in.installed), "1.0.3") << e.what;
    const auto reopened = in.reopenedWith(log);
    ASSERT_EQ(reopened.size(), 4u) << e.what;
    EXPECT_EQ(reopened[2], skipFlag) << e.what;
    EXPECT_EQ(log.back(), "window skip=1 staging=gone") << e.what;
    EXPECT_TRUE(in.stagingGone()) << e.what;
  }
  // The same signer is accepted.
  installation in(fixture("fixture-103.exe"), test::signedFixture("fixture-104-A.exe"),
                  test::signedFixture("fixture-103-A.exe"));
  in.runUpdater();
  EXPECT_TRUE(boxes(in.waitForWindow()).empty());
  EXPECT_EQ(test::readBytes(in.installed), test::readBytes(test::signedFixture("fixture-104-A.exe")));
}

TEST(UpdateApply, AnotherWindowRunningTheOldVersionDoesNotStopTheUpdate) {
  installation in(fixture("fixture-103.exe"), fixture("fixture-104.exe"), fixture("fixture-103.exe"));
  // A second window of the old version, running the installed file.
  void* second = nullptr;
  ASSERT_FALSE(platform::startProcess(in.installed, {"--fixture-sleep", "600000"}, "", nullptr, &second));
  in.runUpdater();
  const auto log = in.waitForWindow();
  EXPECT_TRUE(boxes(log).empty());
  EXPECT_EQ(test::readBytes(in.installed), test::readBytes(fixture("fixture-104.exe")));
  TerminateProcess(second, 9);
  WaitForSingleObject(second, 10000);
  CloseHandle(second);
  // Once that window has closed, the next start leaves no previous.exe.
  void* p = nullptr;
  ASSERT_FALSE(platform::startProcess(in.installed, {}, "", nullptr, &p));
  EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
  CloseHandle(p);
  EXPECT_TRUE(in.stagingFolders().empty());
}

TEST(UpdateApply, ASwapThatFailsLeavesTheOldVersionInPlace) {
  installation in(fixture("fixture-103.exe"), fixture("fixture-104.exe"), fixture("fixture-103.exe"));
  // Held open without delete sharing, the installed file cannot be replaced.
  HANDLE held = CreateFileW(test::fromUTF8(in.installed).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  in.runUpdater();
  CloseHandle(held);
  const auto log = in.waitForWindow();
  EXPECT_EQ(boxes(log), std::vector<std::string>{failedBox});
  EXPECT_EQ(versionOf(in.installed), "1.0.3");
  EXPECT_EQ(in.reopenedWith(log).size(), 4u);
  EXPECT_TRUE(in.stagingGone());
}

TEST(UpdateApply, ANewVersionThatCannotStartIsRolledBackBeforeTheWarning) {
  // Version 1.0.4 with headers the loader refuses (an image size smaller
  // than its sections) but every check of the update passes.
  test::tempDir dir;
  const std::string broken = dir.file("broken.exe");
  test::writeBytes(broken, unloadableImage(fixture("fixture-104.exe")));
  ASSERT_FALSE(verifyUpdate(broken, "1.0.4", fixture("fixture-103.exe")));

  installation in(fixture("fixture-103.exe"), broken, fixture("fixture-103.exe"));
  in.runUpdater();
  const auto log = in.waitForWindow();
  // The box line records the installed version at the moment it was shown.
  EXPECT_EQ(boxes(log), std::vector<std::string>{failedBox});
  EXPECT_EQ(test::readBytes(in.installed), test::readBytes(fixture("fixture-103.exe")));
  EXPECT_EQ(in.reopenedWith(log).size(), 4u);
  EXPECT_TRUE(in.stagingGone());
}

TEST(UpdateApply, WhenNothingCanBeReopenedTheUserIsToldWhereTheProgramIs) {
  // An installed program the loader refuses, and no download to install.
  const std::vector<uint8_t> bytes = unloadableImage(fixture("fixture-103.exe"));

  // The old version runs from the installed path; once it has ended, and
  // before the updater goes on, its file is replaced by one the loader
  // refuses.
  installation in(fixture("fixture-103.exe"), "", fixture("fixture-103.exe"));
  const std::string go = in.root.file("go");
  SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_HOLD", L"handed-over");
  SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_GO", test::fromUTF8(go).wstring().c_str());
  const auto breakInstalled = [&] {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      const auto got = lines(in.log);
      if (std::find(got.begin(), got.end(), "hold handed-over") != got.end()) break;
      std::this_thread::sleep_for(50ms);
    }
    test::writeBytes(in.installed, bytes);
    test::writeBytes(go, {1});
  };
  std::thread breaker(breakInstalled);
  in.runUpdater();
  breaker.join();
  auto got = boxes(lines(in.log));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], failedBox);
  EXPECT_EQ(got[1], "box 48 installed=1.0.3 Could not restart the application. Open the previous version here:\\n" +
                        in.installed);
  EXPECT_EQ(test::readBytes(in.installed), bytes);

  // The same in the Russian interface.
  std::filesystem::remove(test::fromUTF8(in.log));
  test::copyFile(fixture("fixture-103.exe"), in.installed);
  std::filesystem::remove(test::fromUTF8(go));
  breaker = std::thread(breakInstalled);
  SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_RUSSIAN", L"1");
  in.runUpdater();
  breaker.join();
  SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_RUSSIAN", nullptr);
  SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_HOLD", nullptr);
  SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_GO", nullptr);
  got = boxes(lines(in.log));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "box 48 installed=1.0.3 Установить обновление не удалось. Откроется предыдущая версия.");
  EXPECT_EQ(got[1],
            "box 48 installed=1.0.3 Не удалось перезапустить приложение. Предыдущая версия находится здесь:\\n" +
                in.installed);
}

TEST(UpdateApply, AReleaseThatCannotRunIsRolledBack) {
  // Each passes every check of the download; the first crashes at once, the
  // second never shows a window (the updater gives it 30 s).
  struct example {
    const char* what;
    std::string old;
    std::string download;
  };
  const example examples[] = {
      {"crashes", fixture("fixture-103.exe"), fixture("fixture-104-crash.exe")},
      {"never shows a window", fixture("fixture-103.exe"), fixture("fixture-104-hang.exe")},
      {"signed, crashes", test::signedFixture("fixture-103-A.exe"), test::signedFixture("fixture-104-crash-A.exe")},
      {"signed, never shows a window", test::signedFixture("fixture-103-A.exe"),
       test::signedFixture("fixture-104-hang-A.exe")},
  };
  for (const example& e : examples) {
    installation in(e.old, e.download, e.old);
    const auto start = std::chrono::steady_clock::now();
    in.runUpdater();
    const auto log = in.waitForWindow();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << e.what;
    EXPECT_EQ(boxes(log), std::vector<std::string>{failedBox}) << e.what;
    EXPECT_EQ(test::readBytes(in.installed), test::readBytes(e.old)) << e.what;
    const auto reopened = in.reopenedWith(log);
    ASSERT_EQ(reopened.size(), 4u) << e.what;
    EXPECT_EQ(reopened[2], skipFlag) << e.what;
    EXPECT_EQ(log.back(), "window skip=1 staging=gone") << e.what;
    EXPECT_TRUE(in.stagingFolders().empty()) << e.what;
  }
}

TEST(UpdateApply, AKillAtAnyStepLeavesARunnableProgramAndTheNextStartNoFolder) {
  const std::string origin = test::environment("KAVRIMOT_UPDATE_SERVER") + "/killed";
  const std::string served = test::environment("KAVRIMOT_UPDATE_SERVED") + "\\killed\\mastering";
  std::filesystem::create_directories(test::fromUTF8(served));
  // Padded, so that the download is still running when it is stopped.
  test::copyFile(fixture("fixture-104.exe"), served + "\\kavrimot-mastering.exe");
  {
    std::ofstream pad(test::fromUTF8(served + "\\kavrimot-mastering.exe.pad"));
    pad << (64 << 20);
  }
  const auto old = test::readBytes(fixture("fixture-103.exe"));
  const auto fresh = test::readBytes(fixture("fixture-104.exe"));
  for (const char* step : {"downloading", "verified", "backed-up", "swapped", "before-report", "after-report"}) {
    installation in(fixture("fixture-103.exe"), fixture("fixture-104.exe"), fixture("fixture-103.exe"));
    SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_PAUSE", test::fromUTF8(step).wstring().c_str());
    if (std::string(step) == "downloading") {
      std::filesystem::remove_all(test::fromUTF8(in.staging));
      void* p = nullptr;
      ASSERT_FALSE(platform::startProcess(in.installed, {"--fixture-download", "1.0.4", origin}, "", nullptr, &p));
      CloseHandle(p);
      in.killAtPause(step);
      EXPECT_EQ(in.stagingFolders().size(), 1u) << step;
    } else {
      std::thread updater([&] { in.runUpdater(); });
      in.killAtPause(step);
      updater.join();
      // A new version ended before its report is rolled back at once.
      if (std::string(step) == "before-report") in.waitForWindow();
    }
    SetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_PAUSE", nullptr);
    // The next start.
    std::filesystem::remove(test::fromUTF8(in.log));
    void* p = nullptr;
    ASSERT_FALSE(platform::startProcess(in.installed, {}, "", nullptr, &p));
    EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
    CloseHandle(p);
    EXPECT_EQ(lines(in.log).back(), "window skip=0 staging=kept") << step;
    const auto now = test::readBytes(in.installed);
    EXPECT_TRUE(now == old || now == fresh) << step;
    EXPECT_TRUE(in.stagingFolders().empty()) << step;
  }
}

TEST(UpdateApply, TheStartRemovesOnlyStagingFoldersNobodyHolds) {
  installation in(fixture("fixture-103.exe"), fixture("fixture-104.exe"), fixture("fixture-103.exe"));
  const std::string lockless = in.root.file(".kavrimot-update-77");
  std::filesystem::create_directory(test::fromUTF8(lockless));
  test::copyFile(fixture("fixture-104.exe"), platform::joinPath(lockless, "download.exe"));
  const std::string other = in.root.file(".kavrimot-update-78");  // holds a file of nobody's knowing
  std::filesystem::create_directory(test::fromUTF8(other));
  test::writeBytes(platform::joinPath(other, "notes.txt"), {1});
  ASSERT_TRUE(holdStagingFolder(in.staging, false));
  const auto start = [&] {
    void* p = nullptr;
    ASSERT_FALSE(platform::startProcess(in.installed, {}, "", nullptr, &p));
    EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
    CloseHandle(p);
  };
  start();
  EXPECT_TRUE(test::exists(platform::joinPath(in.staging, "download.exe"))) << "a folder in use";
  EXPECT_FALSE(test::exists(lockless));
  EXPECT_TRUE(test::exists(platform::joinPath(other, "notes.txt")));
  EXPECT_FALSE(test::exists(platform::joinPath(other, "download.exe")));
  cleanUpdateDir(in.staging);  // lets go of this process's hold; not beside this program, so nothing else
  EXPECT_TRUE(test::exists(platform::joinPath(in.staging, "download.exe")));
  start();
  EXPECT_FALSE(test::exists(in.staging));
}

TEST(UpdateApply, TheCleanUpLeavesLinkedFoldersAlone) {
  // run.sh made LINKS/.kavrimot-update-9 a symbolic link to LINKS-target,
  // which holds the three known files.
  const std::string links = test::environment("KAVRIMOT_UPDATE_LINKS");
  ASSERT_FALSE(links.empty());
  const std::string program = links + "\\kavrimot-mastering.exe";
  test::copyFile(fixture("fixture-103.exe"), program);
  const std::string target = links + "-target";
  const auto start = [&](std::vector<std::string> args) {
    void* p = nullptr;
    ASSERT_FALSE(platform::startProcess(program, args, "", nullptr, &p));
    EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
    CloseHandle(p);
  };
  start({});
  start({cleanFlag, links + "\\.kavrimot-update-9", "8"});
  for (const char* name : {"download.exe", "updater.exe", "previous.exe"})
    EXPECT_TRUE(test::exists(target + "\\" + name)) << name;
}

TEST(UpdateApply, TheCleanUpRemovesOnlyAStagingFolderBesideTheProgram) {
  installation in(fixture("fixture-103.exe"), fixture("fixture-104.exe"), fixture("fixture-103.exe"));
  const std::string other = in.root.file("kavrimot-update-1");  // no leading dot
  std::filesystem::create_directory(test::fromUTF8(other));
  test::tempDir elsewhere;
  const std::string away = elsewhere.file(".kavrimot-update-5");
  std::filesystem::create_directory(test::fromUTF8(away));
  for (const std::string& folder : {other, away}) {
    in.run(in.installed, {cleanFlag, folder});
    EXPECT_EQ(lines(in.log).back(), "window skip=0 staging=kept") << folder;
    EXPECT_TRUE(test::exists(folder)) << folder;
  }
  // The skip flag counts only as the third of four arguments.
  in.run(in.installed, {cleanFlag, in.staging + "\\.\\", "--other"});
  EXPECT_EQ(lines(in.log).back(), "window skip=0 staging=gone");
  std::filesystem::create_directory(test::fromUTF8(in.staging));
  in.run(in.installed, {cleanFlag, in.staging, skipFlag});
  EXPECT_EQ(lines(in.log).back(), "window skip=1 staging=gone");
}

}  // namespace
}  // namespace kavrimot::update
