// The test harness's unprivileged runs reach their program wherever the
// checkout lives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/fixtures.h"

namespace kavrimot {
namespace {

namespace fs = std::filesystem;

// A program inside a folder that only root may enter, as a checkout in
// root's home is, runs as nobody all the same, and really as nobody: without
// root's user, group or supplementary groups.
TEST(RunProgramTest, AnUnprivilegedRunReachesAProgramBehindAFolderOnlyRootEnters) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can drop to another user";
  test::tempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directory(home);
  ASSERT_EQ(chmod(home.c_str(), 0700), 0);
  const fs::path id = home / "id";
  fs::copy_file("/usr/bin/id", id);
  ASSERT_EQ(chmod(id.c_str(), 0755), 0);

  std::string out;
  EXPECT_EQ(test::runProgram(id.string(), {"-u"}, out, {}, true), 0);
  EXPECT_EQ(out, "65534\n");
  EXPECT_EQ(test::runProgram(id.string(), {"-G"}, out, {}, true), 0);
  EXPECT_EQ(out, "65534\n") << "root's groups were kept";
  // Run as root, the same program is reached by its name.
  EXPECT_EQ(test::runProgram(id.string(), {"-u"}, out), 0);
  EXPECT_EQ(out, "0\n");
}

}  // namespace
}  // namespace kavrimot
