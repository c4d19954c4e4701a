// The window program's executable: its kind and its resources.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kavrimot {
namespace {

// kavrimot-mastering.exe is built beside the test program.
std::wstring programPath() {
  // The returned length excludes the final NUL, so the string is built from exactly n characters.
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which leaves the bare
  // file name.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"kavrimot-mastering.exe";
}

// Copies byte by byte because file offsets need not be aligned for T. A read past the end gives
// zero, so a truncated file fails an expectation instead of reading outside the buffer.
template <typename T>
T read(const std::vector<char>& bytes, size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

TEST(AppResources, ProgramIsAGuiPe32PlusForX64) {
  std::ifstream f(std::filesystem::path(programPath()), std::ios::binary);
  ASSERT_TRUE(f) << "build kavrimot-mastering first";
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The word at 0x3C holds the offset of the PE signature. Four signature bytes and the 20-byte
  // file header follow, so the optional header starts at pe + 24.
  const auto pe = read<uint32_t>(bytes, 0x3C);
  EXPECT_EQ(read<uint32_t>(bytes, pe), 0x00004550u);          // "PE\0\0"
  EXPECT_EQ(read<uint16_t>(bytes, pe + 4), 0x8664);           // x64
  EXPECT_EQ(read<uint16_t>(bytes, pe + 24), 0x20B);           // PE32+
  EXPECT_EQ(read<uint16_t>(bytes, pe + 24 + 68), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(AppResources, IconGroupVersionAndManifest) {
  // Mapped as data, the program can be searched for resources without any of its code running.
  HMODULE program = LoadLibraryExW(programPath().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << "build kavrimot-mastering first";
  // Returns false and leaves `out` alone when the resource is missing. The bytes are copied
  // because the locked pointer is valid only while the module stays loaded.
  const auto resource = [&](LPCWSTR type, int id, std::vector<uint8_t>& out) {
    HRSRC r = FindResourceW(program, MAKEINTRESOURCEW(id), type);
    if (!r) return false;
    const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(program, r)));
    out.assign(p, p + SizeofResource(program, r));
    return true;
  };

  // Icon group 1: three 32-bit images of 48, 32 and 16 pixels.
  std::vector<uint8_t> group;
  ASSERT_TRUE(resource(RT_GROUP_ICON, 1, group));
  ASSERT_GE(group.size(), 6u);
  const int count = group[4] | group[5] << 8;
  ASSERT_EQ(count, 3);
  // Checked before the loop so that every 14-byte entry after the 6-byte header lies inside the
  // data: 48 bytes for three.
  ASSERT_GE(group.size(), 6u + 14u * count);
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = group.data() + 6 + 14 * i;
    sizes.push_back(e[0]);
    EXPECT_EQ(e[0], e[1]);
    EXPECT_EQ(e[6] | e[7] << 8, 32) << "bits per pixel";
    std::vector<uint8_t> image;
    EXPECT_TRUE(resource(RT_ICON, e[12] | e[13] << 8, image));
  }
  EXPECT_EQ(sizes, (std::vector<int>{48, 32, 16}));

  // Version 1.0.3.0 for the file and the product.
  std::vector<uint8_t> version;
  ASSERT_TRUE(resource(RT_VERSION, 1, version));
  const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
  // The fixed block follows a text key and padding, so it is found by its signature bytes.
  const auto at = std::search(version.begin(), version.end(), std::begin(signature), std::end(signature));
  ASSERT_NE(at, version.end());
  VS_FIXEDFILEINFO info;
  ASSERT_LE(static_cast<size_t>(at - version.begin()) + sizeof info, version.size());
  std::memcpy(&info, &*at, sizeof info);
  // Each half packs two numbers, the first in the high word: 0x00010000 is 1.0 and 0x00030000 is
  // 3.0.
  EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(info.dwFileVersionLS, 0x00030000u);
  EXPECT_EQ(info.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(info.dwProductVersionLS, 0x00030000u);

  std::vector<uint8_t> manifest;
  ASSERT_TRUE(resource(RT_MANIFEST, 1, manifest));
  EXPECT_NE(std::string(manifest.begin(), manifest.end()).find("asInvoker"), std::string::npos);
  FreeLibrary(program);
}

}  // namespace
}  // namespace kavrimot
