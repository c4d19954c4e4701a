// The version check and the download through the program's own client
// against the loopback server that run.sh starts.
#include "update/check.h"

#include <fstream>

#include "common.h"
#include "update/install.h"

namespace kavrimot::update {
namespace {

// Serves files under /NAME/mastering/ with the given control files.
struct servedCase {
  std::string name;
  std::string folder;

  // Each case name has its own folder, which keeps the control files of one case from affecting
  // another. A folder that already exists is no error.
  explicit servedCase(const std::string& caseName) : name(caseName) {
    folder = test::environment("KAVRIMOT_UPDATE_SERVED") + "\\" + name + "\\mastering";
    std::filesystem::create_directories(test::fromUTF8(folder));
  }
  // Stops short of /mastering, because the code under test appends that part to the origin itself.
  std::string origin() const { return test::environment("KAVRIMOT_UPDATE_SERVER") + "/" + name; }
  // Binary mode keeps "\r\n" as written, where text mode on Windows would store "\r\r\n". The
  // temporary stream closes at the end of the statement, so the file is complete before it is
  // requested.
  void put(const std::string& file, const std::string& content) const {
    std::ofstream(test::fromUTF8(folder + "\\" + file), std::ios::binary) << content;
  }
  void putFile(const std::string& file, const std::string& from) const { test::copyFile(from, folder + "\\" + file); }
};

std::string requestLog() {
  std::ifstream in(test::fromUTF8(test::environment("KAVRIMOT_UPDATE_SERVED") + "\\requests.log"));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(UpdateServer, TheVersionCheckReadsTheVersionFile) {
  ASSERT_FALSE(test::environment("KAVRIMOT_UPDATE_SERVER").empty()) << "run through run.sh";
  const auto client = makeHttpClient(httpDeadline);
  struct example {
    std::string name;
    std::string body;
    std::string status;  // empty: 200
    std::string expected;
  };
  // An empty result covers both "nothing newer" and every failure here. 1.0.10 is offered while
  // 1.0.3 is not, so the parts compare as numbers, not as text. The "long" body has 5 + 124 = 129
  // bytes and is refused for its length, although it begins with a usable version.
  const example examples[] = {
      {"newer", "\xEF\xBB\xBF 1.0.10\r\n", "", "1.0.10"},
      {"v2", "v2", "", "2.0.0"},
      {"same", "1.0.3", "", ""},
      {"long", "1.0.4" + std::string(124, ' '), "", ""},
      {"moved", "1.0.4", "302", ""},
      {"gone", "1.0.4", "404", ""},
  };
  for (const example& e : examples) {
    servedCase c("check-" + e.name);
    c.put("version.txt", e.body);
    if (!e.status.empty()) c.put("version.txt.status", e.status);
    EXPECT_EQ(latestVersion(*client, c.origin()), e.expected) << e.name;
  }
  EXPECT_NE(requestLog().find("GET /check-newer/mastering/version.txt cache-control=no-cache"), std::string::npos);
  // Nobody listening: silence.
  EXPECT_EQ(latestVersion(*client, "http://127.0.0.1:1"), "");
}

TEST(UpdateServer, TheDownloadHoldsItsLimitWithAndWithoutADeclaredLength) {
  const auto client = makeHttpClient(downloadDeadline);
  test::tempDir dir;
  cancelToken never;
  struct example {
    std::string name;
    bool declared;
    uint64_t size;
    std::string expected;
  };
  const example examples[] = {
      {"exact-nolength", false, largestUpdate, ""},
      {"over-nolength", false, largestUpdate + 1, "invalid update size"},
      {"over-declared", true, largestUpdate + 1, "update response status 200, content length 134217729"},
      {"plain", true, 0, ""},
  };
  for (const example& e : examples) {
    servedCase c("download-" + e.name);
    c.putFile("kavrimot-mastering.exe", test::fixture("fixture-104.exe"));
    // For .nolength the content is empty and its presence is the signal; .pad holds the wanted
    // size in decimal digits.
    if (!e.declared) c.put("kavrimot-mastering.exe.nolength", "");
    if (e.size) c.put("kavrimot-mastering.exe.pad", std::to_string(e.size));
    const std::string target = dir.file(e.name + ".exe");
    // A successful download has an empty error text, so an empty expectation means success.
    EXPECT_EQ(downloadUpdate(never, target, "1.0.4", {*client, c.origin()}).text(), e.expected) << e.name;
    if (e.expected.empty()) {
      EXPECT_EQ(test::readBytes(target).size(),
                e.size ? e.size : test::readBytes(test::fixture("fixture-104.exe")).size())
          << e.name;
    }
    // Frees up to 128 MiB before the next example. Removing a file that was never created is no
    // error for std::filesystem::remove.
    std::filesystem::remove(test::fromUTF8(target));
  }
  servedCase missing("download-missing");
  missing.put("kavrimot-mastering.exe", "not here");
  missing.put("kavrimot-mastering.exe.status", "404");
  // The 8 is the length of "not here", as declared by the server.
  EXPECT_EQ(downloadUpdate(never, dir.file("m.exe"), "1.0.4", {*client, missing.origin()}).text(),
            "update response status 404, content length 8");
  EXPECT_FALSE(test::exists(dir.file("m.exe")));
}

}  // namespace
}  // namespace kavrimot::update
