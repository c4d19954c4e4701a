/*
 * Checks that bounded reads stop at their limit, that moving or publishing a file refuses a taken
 * name, and that a sweep removes only abandoned temporaries and their empty targets. Each test
 * works in a folder of its own and judges the outcome mainly by the names and bytes left there. A
 * returned error counts as true, so ASSERT_FALSE around such a call demands success. A pending
 * file goes through create, write, flush and publish, and its destructor discards one never
 * published.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include "support/fixtures.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavrimot::platform {
namespace {

TEST(PlatformFilesTest, ReadsWholeFilesButNeverPastTheBound) {
  test::tempDir dir;
  std::vector<uint8_t> bytes(200000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  test::writeBytes(dir.file("f"), bytes);
  test::writeBytes(dir.file("empty"), {});

  struct testCase {
    const char* name;
    uint64_t bound;
    size_t want;
  };
  const testCase cases[] = {
      {"f", bytes.size() + 1, bytes.size()},  // the pipeline's "one more than allowed" read
      {"f", bytes.size(), bytes.size()},
      {"f", 1000, 1000},
      {"empty", 10, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    ASSERT_FALSE(readFileUpTo(dir.file(c.name), c.bound, out)) << c.name;
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.want)))
        << c.name << " bound " << c.bound;
    // A buffer doubled from 65536 would end at 262144 for the 200000-byte file and fail here;
    // small results are allowed one block of 64 KiB.
    EXPECT_LE(out.capacity(), std::max<size_t>(c.want, 65536)) << "buffer grew past the file";
  }
  // One stale byte goes in, so the emptiness checked below shows that a failed read clears the
  // caller's buffer.
  std::vector<uint8_t> out{1};
  EXPECT_TRUE(readFileUpTo(dir.file("missing"), 10, out).is(errSystem));
  EXPECT_TRUE(out.empty());
}

TEST(PlatformFilesTest, MovesNeverReplace) {
  test::tempDir dir;
  test::writeBytes(dir.file("a"), {1});
  test::writeBytes(dir.file("b"), {2});
  bool exists = false;
  EXPECT_TRUE(moveNoReplace(dir.file("a"), dir.file("b"), exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(test::readBytes(dir.file("b")), std::vector<uint8_t>{2});
  // The flag is still true from the refused move, so this success has to reset it.
  EXPECT_FALSE(moveNoReplace(dir.file("a"), dir.file("c"), exists));
  EXPECT_FALSE(exists);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"b", "c"}));
}

TEST(PlatformFilesTest, PendingFilesAppearOnlyWhenPublishedAndNeverReplace) {
  test::tempDir dir;
  const std::string folder = test::toUTF8(dir.path());
  test::writeBytes(dir.file("taken"), {9});
  {
    pendingFile file;
    ASSERT_FALSE(pendingFile::create(folder, ".p-", ".tmp", 0644, file));
    EXPECT_TRUE(file.crashSafe()) << "this system's temporary folder removes a dead process's file";
#ifdef _WIN32
    // Named while it is written, but marked to go with its handle.
    EXPECT_EQ(dir.names().size(), 2u);
#else
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"}) << "a file without a name";
#endif
    ASSERT_FALSE(file.write("abc", 3));
    ASSERT_FALSE(file.flush());
    bool exists = false;
    // A refused publish has to leave the file open with its three bytes, because the next publish
    // offers the same object under a free name.
    EXPECT_TRUE(file.publish(dir.file("taken"), exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(test::readBytes(dir.file("taken")), std::vector<uint8_t>{9});
    ASSERT_FALSE(file.publish(dir.file("new"), exists)) << "still pending after a taken name";
    EXPECT_FALSE(exists);
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_EQ(test::readBytes(dir.file("new")), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"new", "taken"}));

  {  // Discarded unpublished: nothing remains.
    pendingFile file;
    ASSERT_FALSE(pendingFile::create(folder, ".p-", ".tmp", 0644, file));
    ASSERT_FALSE(file.write("x", 1));
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"new", "taken"}));
  pendingFile none;
  EXPECT_TRUE(pendingFile::create(dir.file("missing"), ".p-", ".tmp", 0644, none));
}

// Megabytes written in uneven pieces, as the WAV writer does, while the
// system is asked to write back what came before: the published file holds
// every byte in order.
TEST(PlatformFilesTest, LargePendingFilesArriveWhole) {
  test::tempDir dir;
  std::vector<uint8_t> bytes(11 << 20);
  // Only the low 21 bits of the product reach the byte and the multiplier is odd, so the pattern
  // repeats every 2 MiB and a shift by less than that shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  pendingFile file;
  ASSERT_FALSE(pendingFile::create(test::toUTF8(dir.path()), ".p-", ".tmp", 0644, file));
  // Piece sizes run 1, 4, 13, 40, 121 and on, never above 1999993. The position advances by the
  // clipped size before the next one is computed, so the last piece stops exactly at the end.
  for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 1999993 + 1) {
    piece = std::min(piece, bytes.size() - at);
    ASSERT_FALSE(file.write(bytes.data() + at, piece));
  }
  ASSERT_FALSE(file.flush());
  bool exists = false;
  ASSERT_FALSE(file.publish(dir.file("big"), exists));
  EXPECT_TRUE(test::readBytes(dir.file("big")) == bytes);
}

#ifndef _WIN32
TEST(PlatformFilesTest, PendingFilesTakeThePermissionBitsGiven) {
  test::tempDir dir;
  // A known mask replaces the inherited one; 022 clears only write bits for group and others,
  // which none of the three modes has.
  const mode_t old = umask(022);
  for (uint32_t bits : {0600u, 0640u, 0644u}) {
    pendingFile file;
    ASSERT_FALSE(pendingFile::create(test::toUTF8(dir.path()), ".p-", ".tmp", bits, file));
    bool exists = false;
    const std::string target = dir.file("f" + std::to_string(bits));
    ASSERT_FALSE(file.publish(target, exists));
    fileInfo info;
    ASSERT_FALSE(statFile(target, info));
    EXPECT_EQ(info.permissions, bits);
  }
  umask(old);
}

// A sweep takes only unlocked regular files of the temporaries' form that
// are the user's own, and, beside them, empty targets made no earlier than
// they were last written.
TEST(PlatformFilesTest, SweepsTakeOnlyLeftoversNobodyHolds) {
  test::tempDir dir;
  const std::string folder = test::toUTF8(dir.path());
  const auto make = [&](const std::string& name, std::vector<uint8_t> bytes) { test::writeBytes(dir.file(name), bytes); };
  // Moves the modification time back and keeps the access time, so a file made just now passes for
  // one written earlier.
  const auto age = [&](const std::string& name, int seconds) {
    struct stat st {};
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - seconds, st.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
  };
  const auto isTarget = [](const std::string& name) { return name.size() > 7 && name.substr(name.size() - 7) == ".target"; };

  // Nothing but held temporaries: an empty target stays.
  make(".p-2.tmp", {2});
  // flock belongs to the open file description, so this lock also stands against a sweep in the
  // same process that opens the file anew.
  const int held = open(dir.file(".p-2.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // as a live writer holds its file
  make("lone.target", {});
  removeLeftovers(folder, ".p-", ".tmp", isTarget);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".p-2.tmp", "lone.target"}));

  make(".p-1.tmp", {1});  // a killed run's temporary
  // With the leftover dated 60 seconds back, targets made now count as later than it, while
  // old.target at 3600 seconds counts as earlier. The lone.target spared by the first sweep now
  // goes too.
  age(".p-1.tmp", 60);
  for (const char* name : {".p-x.tmp", ".p-.tmp", "p-3.tmp", ".p-3.tmp.old"}) make(name, {3});
  make("real.wav", {4});
  // These three carry a proper temporary's name but are a link, a FIFO and a folder, so it is
  // their file type that must spare them.
  ASSERT_EQ(symlink("real.wav", dir.file(".p-4.tmp").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file(".p-5.tmp").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file(".p-6.tmp").c_str(), 0700), 0);
  make("placeholder.target", {});
  make("complete.target", {5});
  make("old.target", {});
  age("old.target", 3600);  // empty before the leftover was written: not its placeholder
  make("x.other", {});
  make("held.target", {});
  const int heldTarget = open(dir.file("held.target").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(heldTarget, LOCK_EX), 0);
  std::vector<std::string> kept = {".p-.tmp", ".p-2.tmp", ".p-3.tmp.old", ".p-4.tmp", ".p-5.tmp", ".p-6.tmp",
                                   ".p-x.tmp", "complete.target", "held.target", "old.target",
                                   "p-3.tmp", "real.wav", "x.other"};
  if (geteuid() == 0) {  // another user's leftover is theirs to remove
    make(".p-7.tmp", {7});
    ASSERT_EQ(chown(dir.file(".p-7.tmp").c_str(), 65534, 65534), 0);
    kept.push_back(".p-7.tmp");
    std::sort(kept.begin(), kept.end());
  }
  removeLeftovers(folder, ".p-", ".tmp", isTarget);
  EXPECT_EQ(dir.names(), kept);
  EXPECT_EQ(test::readBytes(dir.file("real.wav")), std::vector<uint8_t>{4});
  // Closing each file's only locked descriptor releases its lock, so the next sweep may take both;
  // old.target stays, being older than .p-2.tmp as well.
  close(held);
  close(heldTarget);

  // Released, the held files are leftovers too.
  removeLeftovers(folder, ".p-", ".tmp", isTarget);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".p-2.tmp")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("held.target")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("old.target")));
}

TEST(PlatformFilesTest, OnlyRegularFilesAreReadAndAFifoNeverBlocks) {
  test::tempDir dir;
  const std::string fifo = dir.file("x.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread so that a blocked open becomes a failure after ten seconds.
  // The future's destructor would still wait for that thread, hence the writer opened below.
  auto reading = std::async(std::launch::async, [&] {
    std::vector<uint8_t> out;
    return readFileUpTo(fifo, 100, out);
  });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked open return
    reading.wait();
    close(writer);
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_TRUE(reading.get().is(errSystem));
  std::vector<uint8_t> out;
  // /dev/zero would readily deliver 100 bytes, so an error here has to come from the kind of file,
  // not from the reading.
  EXPECT_TRUE(readFileUpTo("/dev/zero", 100, out).is(errSystem)) << "a device is no file";
  EXPECT_TRUE(readFileUpTo(test::toUTF8(dir.path()), 100, out)) << "nor is a folder";
}

#endif

}  // namespace
}  // namespace kavrimot::platform
