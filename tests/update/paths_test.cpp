/*
 * Checks the text rules that decide which folder an update may use and what the program does at
 * startup. Each test walks a table of inputs and expected results, and the paths are plain strings
 * that need not exist on disk. Cleaning and the sibling check belong together: a path has to be
 * cleaned first, because the sibling check judges the folder by its text.
 */
#include "update/paths.h"

#include <gtest/gtest.h>

#include "update/startup.h"

namespace kavrimot::update {
namespace {

// Accepted pairs have a drive or share root, an executable ending in .exe in either case, and the
// same parent folder once case and slash direction are ignored. The folder's own name is stricter:
// it must begin with the lower-case prefix, dot included.
TEST(UpdatePaths, AStagingFolderMustStandBesideTheExecutable) {
  struct example {
    std::string executable;
    std::string folder;
    bool sibling;
  };
  const example examples[] = {
      {"C:\\Apps\\kavrimot.exe", "C:\\Apps\\.kavrimot-update-123", true},
      {"C:\\Apps\\kavrimot.EXE", "c:\\apps\\.kavrimot-update-1", true},
      {"C:/Apps/kavrimot.exe", "C:\\Apps\\.kavrimot-update-1", true},
      {"\\\\server\\share\\k.exe", "\\\\server\\share\\.kavrimot-update-9", true},
      {"C:\\k.exe", "C:\\.kavrimot-update-9", true},
      {"C:\\Apps\\kavrimot.exe", "C:\\Apps\\.KAVRIMOT-UPDATE-123", false},  // the prefix's case counts
      {"C:\\Apps\\kavrimot.exe", "C:\\Apps\\kavrimot-update-123", false},
      {"C:\\Apps\\kavrimot.exe", "C:\\Other\\.kavrimot-update-123", false},
      {"C:\\Apps\\kavrimot.exe", "C:\\Apps\\sub\\.kavrimot-update-123", false},
      {"C:\\Apps\\kavrimot.exe", "D:\\Apps\\.kavrimot-update-123", false},
      {"Apps\\kavrimot.exe", "Apps\\.kavrimot-update-123", false},  // relative
      {"C:kavrimot.exe", "C:.kavrimot-update-123", false},          // drive-relative
      {"\\Apps\\kavrimot.exe", "\\Apps\\.kavrimot-update-123", false},
      {"C:\\Apps\\kavrimot.com", "C:\\Apps\\.kavrimot-update-123", false},
      {"C:\\Apps\\kavrimot", "C:\\Apps\\.kavrimot-update-123", false},
      {"C:\\Apps.exe\\kavrimot", "C:\\.kavrimot-update-123", false},  // the dot is in a folder's name
      {"C:\\Apps\\kavrimot.exe.txt", "C:\\Apps\\.kavrimot-update-123", false},
  };
  for (const example& e : examples)
    EXPECT_EQ(updateSibling(e.executable, e.folder), e.sibling) << e.executable << " | " << e.folder;
}

TEST(UpdatePaths, CleaningRemovesRedundantElements) {
  struct example {
    std::string path;
    std::string clean;
  };
  const example examples[] = {
      {"C:\\Apps\\\\.kavrimot-update-1\\", "C:\\Apps\\.kavrimot-update-1"},
      {"C:/Apps/./.kavrimot-update-1", "C:\\Apps\\.kavrimot-update-1"},
      {"C:\\Apps\\x\\..\\.kavrimot-update-1", "C:\\Apps\\.kavrimot-update-1"},
      {"C:\\..\\..\\Apps", "C:\\Apps"},
      {"C:\\Apps\\.kavrimot-update-1\\..\\..\\Windows", "C:\\Windows"},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"a\\..\\..\\b", "..\\b"},
      {"", "."},
  };
  for (const example& e : examples) EXPECT_EQ(cleanWindowsPath(e.path), e.clean) << e.path;
  // A folder that only looks like a sibling before cleaning is not one after.
  EXPECT_FALSE(updateSibling("C:\\Apps\\k.exe", cleanWindowsPath("C:\\Apps\\.kavrimot-update-1\\..\\..\\Windows")));
}

// Apply takes exactly three values after its flag. With any other count the action is none but
// `handled` stays true, so a malformed apply is still told apart from an ordinary start. Clean
// takes a folder and a final number, with one optional argument between them that matters only if
// it is the skip flag; a wrong count drops the skip as well.
TEST(UpdateStartup, TheFirstArgumentDecides) {
  struct example {
    std::vector<std::string> args;
    startupAction action;
    bool handled;
    bool skip;
  };
  const std::string apply = applyFlag, clean = cleanFlag, skip = skipFlag;
  const example examples[] = {
      {{}, startupAction::none, false, false},
      {{skip}, startupAction::none, false, true},
      {{skip, "x", "y", "z", "w"}, startupAction::none, false, true},
      {{apply, "C:\\k.exe", "1.0.4", "12"}, startupAction::apply, true, false},
      {{apply, "C:\\k.exe", "1.0.4"}, startupAction::none, true, false},
      {{apply, "C:\\k.exe", "1.0.4", "12", "x"}, startupAction::none, true, false},
      {{apply}, startupAction::none, true, false},
      {{clean, "C:\\.kavrimot-update-1", "12"}, startupAction::clean, false, false},
      {{clean, "C:\\.kavrimot-update-1", skip, "12"}, startupAction::clean, false, true},
      {{clean, "C:\\.kavrimot-update-1", "--other", "12"}, startupAction::clean, false, false},
      {{clean, "C:\\.kavrimot-update-1"}, startupAction::none, false, false},
      {{clean, "C:\\.kavrimot-update-1", skip, "12", "x"}, startupAction::none, false, false},
      {{"--SKIP-MASTERING-UPDATE"}, startupAction::none, false, false},  // byte for byte
      {{"x", skip}, startupAction::none, false, false},                    // only the first counts
      {{"x", apply, "a", "b", "c"}, startupAction::none, false, false},
  };
  for (const example& e : examples) {
    const startupPlan p = planStartup(e.args);
    // Joins the arguments so that a failed expectation names its row.
    std::string shown;
    for (const auto& a : e.args) shown += a + " ";
    EXPECT_EQ(p.action, e.action) << shown;
    EXPECT_EQ(p.handled, e.handled) << shown;
    EXPECT_EQ(p.skipCheck, e.skip) << shown;
  }
}

}  // namespace
}  // namespace kavrimot::update
