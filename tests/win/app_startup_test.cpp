#include <gtest/gtest.h>
#include <windows.h>

#include "app/input.h"
#include "app/shell.h"

namespace kavrimot {
namespace {

using namespace std::string_literals;

TEST(AppStartup, DpiFitsTheWorkAreaAndTheWindowIsCentred) {
  struct example {
    int systemDpi;
    RECT area;
    windowPlacement expected;
  };
  const example examples[] = {
      // 1366 × 728: width fit 262, height fit 126.
      {144, {0, 0, 1366, 728}, {126, 357, 8, 651, 711}},
      // A large screen keeps 96.
      {96, {0, 0, 2560, 1400}, {96, 1032, 429, 496, 542}},
      // 250 × 250: height fit 42, raised to 48; the window overhangs.
      {96, {100, 50, 350, 300}, {48, 101, 40, 248, 271}},
      // Offset work areas keep their offset.
      {96, {-1920, 40, 0, 1080}, {96, -1208, 289, 496, 542}},
  };
  for (const example& e : examples) {
    const windowPlacement p = fitWindow(e.systemDpi, &e.area);
    EXPECT_EQ(p.dpi, e.expected.dpi);
    EXPECT_EQ(p.x, e.expected.x);
    EXPECT_EQ(p.y, e.expected.y);
    EXPECT_EQ(p.width, e.expected.width);
    EXPECT_EQ(p.height, e.expected.height);
  }
  // An unknown or empty area leaves the DPI and lets the system place it.
  const RECT empty{10, 10, 10, 500};
  for (const RECT* area : {static_cast<const RECT*>(nullptr), &empty}) {
    const windowPlacement p = fitWindow(120, area);
    EXPECT_EQ(p.dpi, 120);
    EXPECT_EQ(p.x, static_cast<int>(CW_USEDEFAULT));
    EXPECT_EQ(p.y, static_cast<int>(CW_USEDEFAULT));
    EXPECT_EQ(p.width, 620);
    EXPECT_EQ(p.height, 678);
  }
}

TEST(AppStartup, PickedFilesAreSplitIntoFullPaths) {
  struct example {
    std::wstring buffer;  // as the dialog leaves it, with its NULs
    std::vector<std::string> paths;
  };
  const example examples[] = {
      {L"C:\\music\\one.wav\0\0"s, {"C:\\music\\one.wav"}},
      {L"C:\\music\0a.wav\0b.mp3\0c d.m4a\0\0"s,
       {"C:\\music\\a.wav", "C:\\music\\b.mp3", "C:\\music\\c d.m4a"}},
      {L"C:\\\0a.wav\0b.wav\0\0"s, {"C:\\a.wav", "C:\\b.wav"}},
      {L"Z:\\tmp\\\u043f\u0435\u0441\u043d\u044f.wav\0\0"s, {"Z:\\tmp\\песня.wav"}},
      {L"\0\0"s, {}},
  };
  for (const example& e : examples) EXPECT_EQ(splitPicked(e.buffer.data(), e.buffer.size()), e.paths);
  // A buffer filled to its end without a final NUL still ends the last name there.
  const std::wstring full = L"C:\\d\0x.wav"s;
  EXPECT_EQ(splitPicked(full.data(), full.size()), std::vector<std::string>{"C:\\d\\x.wav"});
}

}  // namespace
}  // namespace kavrimot
