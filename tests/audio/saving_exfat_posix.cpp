// Saving on a file system without atomic primitives (exFAT through FUSE:
// no O_TMPFILE, no RENAME_NOREPLACE, no hard links), where the master goes
// through a named temporary and an empty placeholder: processes killed at
// each step of saving, and a second process saving beside a first.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/pipeline.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

using platform::saveStep;

constexpr uid_t nobody = 65534;
const outputFormat floatFormat{44100, 32, 3};  // no dither: every master of the tone is the same bytes

channelSet tone() {
  channelSet x(2, std::vector<float>(60000));
  for (size_t i = 0; i < x[0].size(); ++i) {
    x[0][i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    x[1][i] = 0.25f * std::cos(0.013f * static_cast<float>(i));
  }
  return x;
}

class memoryWriter : public byteWriter {
 public:
  std::vector<uint8_t> bytes;
  error write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return {};
  }
};

std::vector<uint8_t> toneMaster() {
  memoryWriter w;
  EXPECT_FALSE(writeWAV(w, tone(), floatFormat.rate, floatFormat.bits, floatFormat.format));
  return w.bytes;
}

bool executable(const char* path) { return access(path, X_OK) == 0; }

// A fresh exFAT file system on a loop device, mounted through FUSE; files
// in it belong to owner. Unmounted and detached at the end.
class exfatMount {
 public:
  explicit exfatMount(uid_t owner) : owner_(owner) {}
  ~exfatMount() {
    std::string out;
    if (mounted_) test::runProgram("/usr/bin/umount", {point_}, out);
    if (!device_.empty()) test::runProgram("/usr/sbin/losetup", {"-d", device_}, out);
  }

  // Empty when mounted; otherwise why not.
  std::string mount() {
    if (geteuid() != 0) return "mounting a loop device needs root";
    for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup", "/usr/bin/umount"})
      if (!executable(tool)) return std::string(tool) + " is missing (scripts/deps.sh installs exfatprogs and exfat-fuse)";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not available";
    const std::string image = dir_.file("exfat.img");
    { test::writeBytes(image, {}); }
    if (truncate(image.c_str(), 64 << 20) != 0) return "cannot make the image file";
    std::string out;
    if (test::runProgram("/usr/sbin/mkfs.exfat", {image}, out) != 0) return "mkfs.exfat failed";
    if (test::runProgram("/usr/sbin/losetup", {"-f", "--show", image}, out) != 0 || out.empty())
      return "no free loop device";
    device_ = out.substr(0, out.find('\n'));
    point_ = dir_.file("mnt");
    mkdir(point_.c_str(), 0755);
    const std::string ids = "uid=" + std::to_string(owner_) + ",gid=" + std::to_string(owner_);
    if (test::runProgram("/usr/sbin/mount.exfat-fuse", {"-o", ids, device_, point_}, out) != 0)
      return "mount.exfat-fuse failed";
    mounted_ = true;
    return {};
  }

  // A new folder in the file system, holding a.wav.
  std::string folderWithSource(const std::string& name, const std::vector<uint8_t>& source) {
    const std::string folder = point_ + "/" + name;
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    test::writeBytes(folder + "/a.wav", source);
    return folder;
  }

 private:
  test::tempDir dir_;
  uid_t owner_;
  std::string device_;
  std::string point_;
  bool mounted_ = false;
};

struct stepAt {
  saveStep step;
  int occurrence;  // 1 for the first time the step is reached
};

// What the hook of a child process does when its step comes.
stepAt armed{};
int seen = 0;
int reachedPipe = -1;  // the child tells the parent it is there...
int goPipe = -1;       // ... and waits for a byte here; -1: it dies there

error stepHook(saveStep step) {
  if (step != armed.step || ++seen != armed.occurrence) return {};
  if (goPipe < 0) raise(SIGKILL);
  char c = 1;
  if (write(reachedPipe, &c, 1) != 1 || read(goPipe, &c, 1) != 1) _exit(3);
  return {};
}

// Saves the tone as the master of folder/a.wav in a child process running as
// user, with the hook armed at at; returns the child's pid.
pid_t startSave(const std::string& folder, uid_t user, stepAt at) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0)) _exit(4);
  armed = at;
  seen = 0;
  platform::setSaveHook(stepHook);
  std::string output;
  _exit(saveWAV(folder + "/a.wav", tone(), floatFormat, output) ? 1 : 0);
}

// The child's end: 0 when it saved, -SIGKILL when it was killed.
int finish(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1000;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

constexpr stepAt noStep{saveStep::leftoverRemoved, 1 << 30};

std::vector<std::string> temporaries(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& n : names)
    if (platform::isTemporaryName(n, ".kavrimot-", ".tmp")) found.push_back(n);
  return found;
}

// Nothing in folder but the unchanged source and complete masters.
void expectOnlyCompleteMasters(const std::string& folder, const std::vector<uint8_t>& source,
                               const std::vector<uint8_t>& master, const std::string& context) {
  std::vector<std::string> names;
  ASSERT_FALSE(platform::listFolder(folder, names));
  for (const std::string& name : names) {
    const auto bytes = test::readBytes(folder + "/" + name);
    if (name == "a.wav") {
      EXPECT_TRUE(bytes == source) << context << ": the source changed";
    } else {
      const std::string suffix = masterSuffix;
      EXPECT_TRUE(name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
          << context << ": " << name << " is no master's name";
      EXPECT_TRUE(bytes == master) << context << ": " << name << " (" << bytes.size() << " bytes) is no complete master";
    }
  }
}

// Each run killed at a moment of saving, the next run in the folder finds
// what it left: afterwards only the source and complete masters remain.
TEST(SavingExfatTest, KillsAtEveryStepLeaveNothingTheNextRunDoesNotRemove) {
  const auto source = test::pcmWav(1, 44100, 16, std::vector<int32_t>(100, 7));
  const auto master = toneMaster();
  struct scenario {
    const char* name;
    std::vector<stepAt> kills;  // one killed run each, in this order
    bool leavesSomething;       // the killed runs left a temporary or a placeholder
  };
  const scenario scenarios[] = {
      {"created, not locked", {{saveStep::temporaryCreated, 1}}, true},
      {"locked, nothing written", {{saveStep::temporaryLocked, 1}}, true},
      {"header written", {{saveStep::blockWritten, 1}}, true},
      {"half written", {{saveStep::blockWritten, 8}}, true},
      {"flushed", {{saveStep::fileFlushed, 1}}, true},
      {"placeholder, not locked", {{saveStep::placeholderCreated, 1}}, true},
      {"placeholder locked", {{saveStep::placeholderLocked, 1}}, true},
      {"moved, folder not flushed", {{saveStep::moved, 1}}, false},
      {"sweep killed after claiming", {{saveStep::placeholderLocked, 1}, {saveStep::leftoverClaimed, 1}}, true},
      {"sweep killed half-way", {{saveStep::placeholderLocked, 1}, {saveStep::leftoverRemoved, 1}}, true},
  };
  for (const uid_t user : {uid_t{0}, nobody}) {
    exfatMount fs(user);
    if (const std::string why = fs.mount(); !why.empty()) GTEST_SKIP() << why;
    int n = 0;
    for (const scenario& s : scenarios) {
      const std::string context = std::string(s.name) + (user == 0 ? " (root)" : " (nobody)");
      const std::string folder = fs.folderWithSource("s" + std::to_string(n++), source);
      for (const stepAt& kill : s.kills)
        ASSERT_EQ(finish(startSave(folder, user, kill)), -SIGKILL) << context << ": the step was not reached";
      std::vector<std::string> names;
      ASSERT_FALSE(platform::listFolder(folder, names));
      EXPECT_EQ(names.size() > 2 || !temporaries(names).empty(), s.leavesSomething) << context;

      ASSERT_EQ(finish(startSave(folder, user, noStep)), 0) << context;
      expectOnlyCompleteMasters(folder, source, master, context);
      ASSERT_FALSE(platform::listFolder(folder, names));
      EXPECT_EQ(names.size(), s.leavesSomething ? 2u : 3u) << context << ": the source and the masters";
    }
  }
}

// A first process stops at a step of saving while a second saves into the
// same folder: the first's temporary and placeholder, once locked, are
// never removed, and the first still saves its master whole.
TEST(SavingExfatTest, ASecondSaveNeverRemovesTheFirstsFiles) {
  const auto source = test::pcmWav(1, 44100, 16, std::vector<int32_t>(100, 7));
  const auto master = toneMaster();
  exfatMount fs(0);
  if (const std::string why = fs.mount(); !why.empty()) GTEST_SKIP() << why;
  struct testCase {
    const char* name;
    stepAt pause;
    bool heldByTheFirst;      // its files are locked: the second must leave them
    bool staleLeftoverBeside;  // a killed run's temporary lies in the folder too
  };
  const testCase cases[] = {
      {"locked temporary", {saveStep::temporaryLocked, 1}, true, false},
      {"writing", {saveStep::blockWritten, 4}, true, true},
      {"locked placeholder", {saveStep::placeholderLocked, 1}, true, true},
      // Not yet locked: a sweep may take these; the first then saves under another name.
      {"temporary not yet locked", {saveStep::temporaryCreated, 1}, false, true},
      {"placeholder not yet locked", {saveStep::placeholderCreated, 1}, false, true},
  };
  int n = 0;
  for (const testCase& c : cases) {
    const std::string folder = fs.folderWithSource("c" + std::to_string(n++), source);
    if (c.staleLeftoverBeside) test::writeBytes(folder + "/.kavrimot-12345.tmp", {1, 2, 3});
    int reached[2], go[2];
    ASSERT_EQ(pipe(reached), 0);
    ASSERT_EQ(pipe(go), 0);
    reachedPipe = reached[1];
    goPipe = go[0];
    const pid_t first = startSave(folder, 0, c.pause);
    goPipe = -1;
    close(reached[1]);
    close(go[0]);
    pollfd wait{reached[0], POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(poll(&wait, 1, 20000), 1) << c.name;
    ASSERT_EQ(read(reached[0], &byte, 1), 1) << c.name << ": the first save ended before its step";

    std::vector<std::string> before, after;
    ASSERT_FALSE(platform::listFolder(folder, before));
    std::string output;
    ASSERT_FALSE(saveWAV(folder + "/a.wav", tone(), floatFormat, output)) << c.name;
    ASSERT_FALSE(platform::listFolder(folder, after));
    if (c.heldByTheFirst) {
      for (const std::string& name : before) {
        if (name == ".kavrimot-12345.tmp") continue;  // the stale one goes
        EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << c.name << ": " << name << " was removed";
      }
    }
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    close(go[1]);
    close(reached[0]);
    EXPECT_EQ(finish(first), 0) << c.name << ": the first save failed";
    expectOnlyCompleteMasters(folder, source, master, c.name);
    ASSERT_FALSE(platform::listFolder(folder, after));
    EXPECT_EQ(after.size(), 3u) << c.name << ": the source and both masters";
  }
}

// The folder's flush fails after the placeholder was replaced: the save
// fails, the master stays whole, and no temporary or placeholder is left.
TEST(SavingExfatTest, AFailedFlushOfTheFolderLeavesTheMasterAndNothingElse) {
  const auto source = test::pcmWav(1, 44100, 16, std::vector<int32_t>(100, 7));
  exfatMount fs(0);
  if (const std::string why = fs.mount(); !why.empty()) GTEST_SKIP() << why;
  const std::string folder = fs.folderWithSource("f", source);
  platform::setSaveHook([](saveStep step) -> error {
    return step == saveStep::folderFlush ? wrapCode(platform::errSystem, EIO) : error{};
  });
  std::string output;
  const error e = saveWAV(folder + "/a.wav", tone(), floatFormat, output);
  platform::setSaveHook(nullptr);
  EXPECT_TRUE(e.is(platform::errFolderNotFlushed)) << e.text();
  expectOnlyCompleteMasters(folder, source, toneMaster(), "failed flush");
  std::vector<std::string> names;
  ASSERT_FALSE(platform::listFolder(folder, names));
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace kavrimot
