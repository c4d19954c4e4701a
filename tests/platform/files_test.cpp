#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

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
    EXPECT_LE(out.capacity(), std::max<size_t>(c.want, 65536)) << "buffer grew past the file";
  }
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
  EXPECT_FALSE(moveNoReplace(dir.file("a"), dir.file("c"), exists));
  EXPECT_FALSE(exists);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"b", "c"}));
}

}  // namespace
}  // namespace kavrimot::platform
