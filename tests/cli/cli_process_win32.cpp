// The Windows command line terminated while it saves: the temporary file is
// marked to go with its handle, so the system removes it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "platform/win32/wide.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

namespace fs = std::filesystem;

// The size of the ".kavrimot-*.tmp" file in the folder, or -1 for none.
int64_t temporarySize(const fs::path& folder) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder / L".kavrimot-*.tmp").wstring().c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return -1;
  FindClose(h);
  return (static_cast<int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

// Terminated while the master is written and flushed, at several points of
// the write. (The move that names it needs the mark cleared for its own
// duration: a termination inside that call is the one moment left.)
TEST(CliProcessWin, TerminatedWhileSavingLeavesNoTemporary) {
  test::tempDir dir;
  const int rate = 44100;
  const int seconds = 60;
  std::vector<float> x(static_cast<size_t>(rate) * seconds * 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i / 2)));
  const auto source = test::floatWav(2, rate, x);
  const auto total = static_cast<int64_t>(source.size());
  test::writeBytes(dir.file("a.wav"), source);
  const std::vector<uint8_t> taken{'m', 'i', 'n', 'e'};
  test::writeBytes(dir.file("a @kavrimot mastering.wav"), taken);
  const std::string master = dir.file("a (2) @kavrimot mastering.wav");

  const std::wstring cli = *platform::wide(KAVRIMOT_CLI);
  int terminatedWhileSaving = 0;
  for (const double fraction : {0.0, 0.2, 0.4, 0.6, 0.8}) {
    std::wstring command = L"\"" + cli + L"\" --quiet \"" + *platform::wide(dir.file("a.wav")) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    bool writing = false;
    for (;;) {
      const int64_t size = temporarySize(dir.path());
      // Once a byte is written: the mark is set between the creation and the
      // first write, and a termination in that instant leaves an empty
      // temporary that the next save into the folder removes.
      if (size > 0 && size >= static_cast<int64_t>(fraction * static_cast<double>(total)) && size < total) {
        writing = TerminateProcess(pi.hProcess, 9) != 0;
        break;
      }
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The system closes the handles of a terminated process a moment later.
    for (int i = 0; i < 200 && temporarySize(dir.path()) >= 0; ++i) Sleep(10);

    for (const auto& n : dir.names())
      if (n.rfind(".kavrimot-", 0) == 0) {
        ADD_FAILURE() << n << " left, " << fs::file_size(dir.path() / n) << " of " << total << " bytes, after "
                      << fraction;
        fs::remove(dir.path() / n);
      }
    EXPECT_EQ(test::readBytes(dir.file("a @kavrimot mastering.wav")), taken);
    if (fs::exists(test::fromUTF8(master))) {
      const auto bytes = test::readBytes(master);
      wavData m;
      EXPECT_FALSE(readWAV(bytes.data(), bytes.size(), m)) << "an incomplete master";
      fs::remove(test::fromUTF8(master));
    } else if (writing) {
      ++terminatedWhileSaving;
    }
    EXPECT_EQ(dir.names().size(), 2u) << fraction;
  }
  RecordProperty("terminatedWhileSaving", terminatedWhileSaving);
  EXPECT_GE(terminatedWhileSaving, 1) << "no termination landed during a save";
  EXPECT_EQ(test::readBytes(dir.file("a.wav")), source);
}

}  // namespace
}  // namespace kavrimot
