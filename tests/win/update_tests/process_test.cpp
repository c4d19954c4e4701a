// Starting a program with exactly one inherited handle, and waiting on it.
#include "platform/process.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "common.h"
#include "platform/files.h"
#include "update/handover.h"

namespace kavrimot::platform {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(test::fromUTF8(path));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The probe writes two lines.
bool waitForFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    const std::string text = readAll(path);
    if (std::count(text.begin(), text.end(), '\n') == 2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(UpdateProcess, TheChildInheritsOnlyTheWaitHandleAndRunsInItsFolder) {
  test::tempDir dir;
  const std::string probe = dir.file("probe.exe");
  test::copyFile(test::fixture("probe.exe"), probe);
  // Another inheritable handle of this process, which the child must not get.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE other = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_TRUE(other);
  const std::string result = dir.file("result.txt");
  ASSERT_FALSE(
      update::startWithHandOver(probe, {"handles", result, std::to_string(reinterpret_cast<uintptr_t>(other))}));
  ASSERT_TRUE(waitForFile(result));
  const std::string got = readAll(result);
  CloseHandle(other);
  const std::string folder = got.substr(0, got.find('\n'));
  EXPECT_EQ(lowerASCII(test::toUTF8(std::filesystem::path(folder))), lowerASCII(test::toUTF8(dir.path())));
  EXPECT_EQ(got.substr(got.find('\n') + 1), "01\n");  // the event: no; the wait handle: yes
}

TEST(UpdateProcess, WaitingOnAHandleOfAProcessThatEnds) {
  void* child = nullptr;
  const std::string probe = test::fixture("probe.exe");
  ASSERT_FALSE(startProcess(probe, {"sleep", "200"}, "", nullptr, &child));
  const std::string text = std::to_string(reinterpret_cast<uintptr_t>(child));
  void* process = update::handOverProcess(text, probe);
  ASSERT_EQ(process, child);
  EXPECT_TRUE(update::waitAndClose(process));  // and the handle is closed
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(static_cast<HANDLE>(child), &flags));
  // Texts that name no handle are refused without touching one.
  for (const std::string bad : {"0", "18446744073709551615", "12x", "", "-4"})
    EXPECT_EQ(update::handOverProcess(bad, probe), nullptr);
}

TEST(UpdateProcess, AProgramThatCannotStartIsAnError) {
  test::tempDir dir;
  EXPECT_TRUE(update::startWithHandOver(dir.file("missing.exe"), {"x"}).is(errSystem));
  test::writeBytes(dir.file("garbage.exe"), std::vector<uint8_t>(100, 'x'));
  EXPECT_TRUE(update::startWithHandOver(dir.file("garbage.exe"), {"x"}).is(errSystem));
}

}  // namespace
}  // namespace kavrimot::platform
