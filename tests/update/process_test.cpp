/*
 * Tests the pieces used to start another process and hand it a handle to wait on: quoting a
 * command line, parsing a handle from text, and finding the running executable.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

namespace kavrimot::platform {
namespace {

// The two backslashes before the quote in the third argument become four, plus one that escapes
// the quote. An empty argument must still appear as a pair of quotes, or it would vanish.
TEST(UpdateProcess, CommandLinesQuoteEveryArgument) {
  EXPECT_EQ(commandLine("C:\\A B\\updater.exe", {"--apply-mastering-update", "C:\\A B\\k.exe", "1.0.4", "124"}),
            "\"C:\\A B\\updater.exe\" \"--apply-mastering-update\" \"C:\\A B\\k.exe\" \"1.0.4\" \"124\"");
  // Backslashes double only before a quote, and at the end before the closing one.
  EXPECT_EQ(commandLine("p.exe", {"C:\\dir\\", "say \"hi\"", "a\\\\\"b", ""}),
            "\"p.exe\" \"C:\\dir\\\\\" \"say \\\"hi\\\"\" \"a\\\\\\\\\\\"b\" \"\"");
}

TEST(UpdateProcess, WaitHandleTexts) {
  struct example {
    std::string text;
    bool ok;
    uint64_t value;
  };
  const example examples[] = {
      {"124", true, 124},
      {"18446744073709551614", true, 18446744073709551614ull},
      {"007", true, 7},
      {"0", false, 0},
      {"18446744073709551615", false, 0},  // all ones
      {"18446744073709551616", false, 0},  // overflow
      {"", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {"12a", false, 0},
      {" 12", false, 0},
      {"0x10", false, 0},
  };
  for (const example& e : examples) {
    // 99 is a marker: a refused text must leave the output untouched.
    uint64_t v = 99;
    EXPECT_EQ(parseWaitHandle(e.text, v), e.ok) << e.text;
    EXPECT_EQ(v, e.ok ? e.value : 99u) << e.text;
  }
}

TEST(UpdateProcess, TheExecutablePathIsThisProgram) {
  std::string path;
  ASSERT_FALSE(executablePath(path));
  // Depends on the test binary's name, so renaming that target breaks this.
  EXPECT_NE(path.find("kavrimot_tests"), std::string::npos) << path;
}

}  // namespace
}  // namespace kavrimot::platform
