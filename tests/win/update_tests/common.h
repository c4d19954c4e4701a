// What the update's Wine tests share: the fixtures' paths, files and folders,
// and the environment that run.sh hands over.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fixtures.h"

namespace kavrimot::test {

inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A fixture program built by the build: fixture-103.exe, fixture-104.exe,
// fixture-noversion.exe, fixture-i686.exe, fixture-dll.dll, probe.exe.
inline std::string fixture(const std::string& name) { return std::string(KAVRIMOT_UPDATE_FIXTURES) + "\\" + name; }

// A signed copy made by run.sh: fixture-103-A.exe, fixture-104-A.exe,
// fixture-104-B.exe (another signer), fixture-104-A-tampered.exe.
inline std::string signedFixture(const std::string& name) {
  return environment("KAVRIMOT_UPDATE_SIGNED") + "\\" + name;
}

inline void copyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(fromUTF8(from), fromUTF8(to), std::filesystem::copy_options::overwrite_existing);
}

inline bool exists(const std::string& path) { return std::filesystem::exists(fromUTF8(path)); }

}  // namespace kavrimot::test
