// Folders with parents, literal listing, exclusive creation, replacing
// rename and the configuration directory, on both platforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/files.h"
#include "platform/folders.h"
#include "support/environment.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

namespace fs = std::filesystem;

// Checks the platform's folder and file functions against a real temporary directory: each test
// builds its own state, calls the function and then looks at the disk as well as at the returned
// error. An error converts to true, so ASSERT_FALSE marks a call that has to succeed and
// EXPECT_TRUE one that has to fail. Lists and flags come back through reference arguments, which
// the tests reuse between calls so that a stale value would show. The last test works on
// environment variables instead of files.
std::string readText(const std::string& path) {
  const auto bytes = test::readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(FoldersTest, MakesEveryMissingParentOnce) {
  test::tempDir dir;
  const std::string deep = dir.file("a") + "/b [1]/c";
  ASSERT_FALSE(platform::makeFolders(deep));
  EXPECT_TRUE(fs::is_directory(test::fromUTF8(deep)));
  EXPECT_FALSE(platform::makeFolders(deep)) << "an existing folder is success";
  EXPECT_FALSE(platform::makeFolders(deep + "/"));
#ifndef _WIN32
  // All three new levels, not just the last, must be open to the owner alone; the mask drops the
  // file type bits from st_mode.
  for (const std::string& made : {dir.file("a"), dir.file("a") + "/b [1]", deep}) {
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
#endif
  // A file in the way is an error, not a folder.
  test::writeBytes(dir.file("file"), {1});
  EXPECT_TRUE(platform::makeFolders(dir.file("file") + "/x").is(platform::errSystem));
}

TEST(FoldersTest, ListingTakesTheFolderLiterally) {
  test::tempDir dir;
  // "q[x]" read as a pattern would mean "qx".
  const std::string literal = dir.file("q[x]");
  // As a pattern, "q[x]" matches qx but not its own name, so a listing by pattern would return
  // decoy.json.
  const std::string decoy = dir.file("qx");
  ASSERT_FALSE(platform::makeFolders(literal + "/sub"));
  ASSERT_FALSE(platform::makeFolders(decoy));
  test::writeBytes(literal + "/b.json", {1});
  test::writeBytes(literal + "/a.json", {1});
  test::writeBytes(literal + "/c.tmp", {1});
  test::writeBytes(decoy + "/decoy.json", {1});

  std::vector<std::string> names;
  ASSERT_FALSE(platform::listFolder(literal, names));
  // The order of a listing is not part of what is checked, so the names are sorted first. The
  // subfolder counts as an entry, while "." and ".." do not appear.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json", "c.tmp", "sub"}));

  // names still holds four entries from the previous call, so an empty result shows that the list
  // is replaced and not appended to.
  ASSERT_FALSE(platform::listFolder(dir.file("q[x]") + "/sub", names));
  EXPECT_TRUE(names.empty());
#ifndef _WIN32
  // "*" and "?" are plain characters in a Linux folder's name.
  const std::string starred = dir.file("*?");
  ASSERT_FALSE(platform::makeFolders(starred));
  test::writeBytes(starred + "/only.json", {1});
  ASSERT_FALSE(platform::listFolder(starred, names));
  EXPECT_EQ(names, std::vector<std::string>{"only.json"});
#endif
  EXPECT_TRUE(platform::listFolder(dir.file("missing"), names).is(platform::errSystem));
  EXPECT_TRUE(names.empty());
}

TEST(FoldersTest, NewFileIsExclusiveAndRenameReplaces) {
  test::tempDir dir;
  const std::string a = dir.file("a.tmp");
  // Starts as true so that the successful call below has to clear it.
  bool exists = true;
  ASSERT_FALSE(platform::writeNewFile(a, "first", exists));
  EXPECT_FALSE(exists);
  EXPECT_EQ(readText(a), "first");

  // exists tells the failures apart: it is true here, where the name is taken, and false at the
  // end, where the parent folder is missing.
  EXPECT_TRUE(platform::writeNewFile(a, "second", exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(readText(a), "first") << "an existing file is never opened";

  const std::string b = dir.file("b.json");
  ASSERT_FALSE(platform::writeNewFile(b, "old", exists));
  ASSERT_FALSE(platform::replaceFile(a, b));
  EXPECT_EQ(readText(b), "first");
  // Replacing moves the file, so a.tmp is gone and b.json alone remains with its text.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"b.json"});

  EXPECT_TRUE(platform::replaceFile(dir.file("gone"), b).is(platform::errSystem));
  EXPECT_TRUE(platform::writeNewFile(dir.file("no/such/folder"), "x", exists));
  EXPECT_FALSE(exists);
}

using test::scopedEnvironment;

TEST(FoldersTest, ConfigurationDirectoryComesFromTheEnvironment) {
#ifdef _WIN32
  {
    scopedEnvironment appData("APPDATA", "C:\\Users\\a [b]\\AppData\\Roaming");
    EXPECT_EQ(platform::configDirectory(), "C:\\Users\\a [b]\\AppData\\Roaming");
  }
  {
    scopedEnvironment appData("APPDATA", std::nullopt);
    EXPECT_EQ(platform::configDirectory(), std::nullopt);
  }
#else
  struct testCase {
    std::optional<std::string> xdg, home, want;
  };
  // XDG_CONFIG_HOME counts only as an absolute path: both "" and "relative" give way to HOME with
  // "/.config" added. With neither variable set there is no directory.
  const testCase cases[] = {
      {"/x/config", "/home/u", "/x/config"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {"relative", "/home/u", "/home/u/.config"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both variables are set or unset for each row, so the machine's own values cannot decide a
    // case.
    scopedEnvironment xdg("XDG_CONFIG_HOME", c.xdg);
    scopedEnvironment home("HOME", c.home);
    EXPECT_EQ(platform::configDirectory(), c.want) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
#endif
}

}  // namespace
}  // namespace kavrimot
