// The Windows file layer: extended-length paths, saving deep in a tree,
// names that must never be replaced, leftovers of killed runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>

#include "audio/pipeline.h"
#include "platform/files.h"
#include "platform/win32/dll.h"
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

std::vector<uint8_t> shortSource() {
  std::vector<int32_t> samples;
  for (int i = 0; i < 2000; ++i) samples.push_back(static_cast<int32_t>(5000 * std::sin(0.03 * i)));
  return test::pcmWav(1, 44100, 16, samples);
}

// Under Wine, the host's name of a path; empty elsewhere.
std::string hostPath(const std::string& path) {
  static auto* toUnix = platform::systemFunction<char*(const wchar_t*)>(L"kernel32.dll", "wine_get_unix_file_name");
  if (!toUnix) return {};
  char* name = toUnix(platform::wide(path)->c_str());
  if (!name) return {};
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Starts a host program with quoted arguments (Wine starts Unix executables
// itself, and returns before they ran).
void runOnHost(const wchar_t* program, const std::vector<std::string>& args) {
  std::wstring line = program;
  for (const std::string& a : args) line += L" \"" + *platform::wide(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring image = std::wstring(L"Z:") + program;
  for (wchar_t& c : image)
    if (c == L'/') c = L'\\';
  if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
}

// Whether something has the name, as an exclusive creation sees it (the
// one Win32 call that sees a dangling link under Wine).
bool nameTaken(const std::string& path) {
  HANDLE h = CreateFileW(platform::wide(platform::longPath(path))->c_str(), DELETE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
  CloseHandle(h);
  return false;
}

// A symbolic link to nothing at path, removed at the end. It is made to
// point at a file first, which the Win32 calls see through it, and the file
// then goes: Wine gives no handle to wait on for a host process.
class danglingLink {
 public:
  explicit danglingLink(const std::string& path)
      : path_(path), target_(path + ".target"), host_(hostPath(path)) {
    if (host_.empty()) return;
    test::writeBytes(target_, {1});
    runOnHost(L"/bin/ln", {"-s", hostPath(target_), host_});
    const auto wideLink = platform::wide(platform::longPath(path));
    for (int i = 0; i < 500 && GetFileAttributesW(wideLink->c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    platform::removeFile(target_);
    made_ = nameTaken(path);
  }
  ~danglingLink() {
    if (host_.empty()) return;
    runOnHost(L"/bin/rm", {"-f", host_});
    for (int i = 0; i < 500 && nameTaken(path_); ++i) Sleep(10);
  }
  bool made() const { return made_; }

 private:
  std::string path_;
  std::string target_;
  std::string host_;
  bool made_ = false;
};

// Under Wine a dangling symbolic link is no file to the Win32 calls that
// look a name up, and Wine's move without replacing would replace it: a
// master must still never take its place.
TEST(WinFilesTest, ADanglingLinkAtTheMastersNameIsNeverReplaced) {
  test::tempDir dir;
  const std::string source = dir.file("a.wav");
  test::writeBytes(source, shortSource());
  const danglingLink link(dir.file("a @kavrimot mastering.wav"));
  if (!link.made()) GTEST_SKIP() << "no dangling link can be made here (Wine's host tools are out of reach)";

  std::string output;
  const error e = processAudio(source, [](int, stage) {}, output);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(output, dir.file("a (2) @kavrimot mastering.wav"));
  EXPECT_TRUE(nameTaken(dir.file("a @kavrimot mastering.wav"))) << "the link was replaced";

  // A plain move is refused the name too.
  test::writeBytes(dir.file("x"), {1});
  bool exists = false;
  EXPECT_TRUE(platform::moveNoReplace(dir.file("x"), dir.file("a @kavrimot mastering.wav"), exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(test::readBytes(dir.file("x")), std::vector<uint8_t>{1});
}

// A temporary whose writer died unmarked (where the system cannot mark a
// file for deletion) is removed by a sweep; one that a live writer holds,
// never.
TEST(WinFilesTest, SweepsRemoveADeadRunsTemporaryButNotALiveOnes) {
  test::tempDir dir;
  const std::string folder = test::toUTF8(dir.path());
  test::writeBytes(dir.file(".kavrimot-11.tmp"), {1});
  test::writeBytes(dir.file(".kavrimot-x.tmp"), {2});
  // Opened as a writer opens its temporary.
  HANDLE live = CreateFileW(platform::wide(platform::longPath(dir.file(".kavrimot-22.tmp")))->c_str(),
                            GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(live, INVALID_HANDLE_VALUE);
  const auto anyName = [](const std::string&) { return true; };
  platform::removeLeftovers(folder, ".kavrimot-", ".tmp", anyName);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".kavrimot-22.tmp", ".kavrimot-x.tmp"}));
  CloseHandle(live);
  platform::removeLeftovers(folder, ".kavrimot-", ".tmp", anyName);
  EXPECT_EQ(dir.names(), std::vector<std::string>{".kavrimot-x.tmp"});
}

// Windows keeps access rules, not permission bits: a master gets what the
// folder gives a new file, and a read-only source does not make a
// read-only master.
TEST(WinFilesTest, AMasterOfAReadOnlySourceIsAnOrdinaryNewFile) {
  test::tempDir dir;
  const std::string source = dir.file("a.wav");
  test::writeBytes(source, shortSource());
  const auto wideSource = platform::wide(platform::longPath(source));
  ASSERT_TRUE(SetFileAttributesW(wideSource->c_str(), FILE_ATTRIBUTE_READONLY));
  std::string output;
  const error e = processAudio(source, [](int, stage) {}, output);
  EXPECT_FALSE(e) << e.text();
  const DWORD attributes = GetFileAttributesW(platform::wide(platform::longPath(output))->c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(GetFileAttributesW(wideSource->c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "the source changed";
  SetFileAttributesW(wideSource->c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace kavrimot
