// The Windows file layer: extended-length paths and saving deep in a tree.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>

#include "audio/pipeline.h"
#include "platform/files.h"
#include "platform/win32/wide.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

TEST(WinFilesTest, LongPathForms) {
  struct testCase {
    const char* path;
    const char* want;
  };
  const testCase cases[] = {
      {"C:\\Music\\a.wav", "\\\\?\\C:\\Music\\a.wav"},
      {"C:\\Music\\..\\b.wav", "\\\\?\\C:\\b.wav"},  // made absolute first
      {"\\\\server\\share\\a.wav", "\\\\?\\UNC\\server\\share\\a.wav"},
      {"\\\\?\\C:\\Music\\a.wav", "\\\\?\\C:\\Music\\a.wav"},
      {"\\\\?\\UNC\\server\\share\\a.wav", "\\\\?\\UNC\\server\\share\\a.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::longPath(c.path), c.want) << c.path;

  // A relative path is resolved against the current folder.
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  EXPECT_EQ(platform::longPath("x.wav"), platform::extendedLengthForm(platform::joinPath(platform::narrow(cwd), "x.wav")));
}

TEST(WinFilesTest, MastersIntoAFolderBeyond260Characters) {
  test::tempDir dir;
  std::string folder = test::toUTF8(dir.path());
  while (folder.size() < 300) {
    folder = platform::joinPath(folder, std::string(40, 'd') + "\xD0\x96");  // with a Cyrillic letter
    auto w = platform::wide(platform::longPath(folder));
    ASSERT_TRUE(w);
    ASSERT_TRUE(CreateDirectoryW(w->c_str(), nullptr)) << GetLastError();
  }
  const std::string source = platform::joinPath(folder, "deep.wav");
  std::vector<int32_t> samples;
  for (int i = 0; i < 2000; ++i) samples.push_back(static_cast<int32_t>(5000 * std::sin(0.03 * i)));
  {
    platform::outputFile file;
    std::string temporary;
    ASSERT_FALSE(platform::outputFile::createUnique(folder, "src-", ".tmp", file, temporary));
    const auto bytes = test::pcmWav(1, 44100, 16, samples);
    ASSERT_FALSE(file.write(bytes.data(), bytes.size()));
    ASSERT_FALSE(file.close());
    bool exists = false;
    ASSERT_FALSE(platform::moveNoReplace(temporary, source, exists));
  }
  std::string output;
  const error e = processAudio(source, [](int, stage) {}, output);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(output, platform::joinPath(folder, "deep @kavrimot mastering.wav"));
  platform::fileInfo info;
  ASSERT_FALSE(platform::statFile(output, info));
  EXPECT_EQ(info.size, 44u + 4000u);

  // A second master beside it gets the next name; the first is not replaced.
  ASSERT_FALSE(processAudio(source, [](int, stage) {}, output));
  EXPECT_EQ(output, platform::joinPath(folder, "deep (2) @kavrimot mastering.wav"));

  // Deep trees are removed with extended-length paths too.
  for (const char* name : {"deep.wav", "deep @kavrimot mastering.wav", "deep (2) @kavrimot mastering.wav"})
    platform::removeFile(platform::joinPath(folder, name));
  for (std::string f = folder; f.size() > test::toUTF8(dir.path()).size(); f = platform::folderOf(f))
    RemoveDirectoryW(platform::wide(platform::longPath(f))->c_str());
}

}  // namespace
}  // namespace kavrimot
