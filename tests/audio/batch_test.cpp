// The tracks a batch takes from named files and folders.
#include "audio/batch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "audio/errors.h"
#include "support/fixtures.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kavrimot {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) { test::writeBytes(test::toUTF8(path), {1, 2, 3}); }

// The items as "relative path" or "relative path: error", for comparing.
std::vector<std::string> described(const std::vector<batchItem>& items, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string line = test::toUTF8(test::fromUTF8(item.path).lexically_relative(root));
    for (char& c : line)
      if (c == '\\') c = '/';
    if (item.failure.is(errNoAudio)) line += ": no audio";
    else if (item.failure.is(errRead)) line += ": read";
    else if (item.failure) line += ": other";
    out.push_back(line);
  }
  return out;
}

TEST(BatchListing, AFolderGivesItsAudioFilesDepthFirstInByteOrder) {
  test::tempDir dir;
  const fs::path album = dir.path() / "album";
  fs::create_directories(album / "Disc 2" / "extras");
  fs::create_directories(album / "scans");
  fs::create_directories(album / ".cache");
  for (const char* name : {"b.wav", "Y.WAV", "a.Mp3", "c.flac", "d.m4a", "Z.FLAC", "notes.txt", "cover.jpg",
                           "a @kavrimot mastering.wav", "a (2) @kavrimot mastering.wav", "x @KAVRIMOT mastering.WAV",
                           ".hidden.wav", "wav", "Disc 2/01.wav", "Disc 2/extras/demo.mp3", "Disc 2/00.flac",
                           ".cache/e.wav", "scans/page.png"})
    touch(album / fs::u8path(name));
#ifdef _WIN32
  touch(album / "shown-hidden.wav");
  touch(album / "shown-system.wav");
  SetFileAttributesW((album / "shown-hidden.wav").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW((album / "shown-system.wav").c_str(), FILE_ATTRIBUTE_SYSTEM);
#else
  // A link to the folder itself and one to its parent are never followed;
  // a link to a file is the file.
  fs::create_directory_symlink(".", album / "Disc 2" / "loop");
  fs::create_directory_symlink("..", album / "up");
  fs::create_symlink("b.wav", album / "linked.wav");
  fs::create_symlink("missing.wav", album / "dangling.wav");
#endif
  // A single file named beside the folder stands for itself, whatever it is.
  touch(dir.path() / "single.txt");

  const auto items = listBatch({test::toUTF8(album), test::toUTF8(dir.path() / "single.txt")});
  std::vector<std::string> expected = {"album/Disc 2/00.flac", "album/Disc 2/01.wav",
                                       "album/Disc 2/extras/demo.mp3", "album/Y.WAV", "album/Z.FLAC", "album/a.Mp3",
                                       "album/b.wav", "album/c.flac", "album/d.m4a"};
#ifndef _WIN32
  // Still a track, which then fails to be read.
  expected.push_back("album/dangling.wav");
  expected.push_back("album/linked.wav");
#endif
  expected.push_back("single.txt");
  EXPECT_EQ(described(items, dir.path()), expected);
}

TEST(BatchListing, AFolderWithoutAudioIsOneFailure) {
  test::tempDir dir;
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "done" / "sub");
  touch(dir.path() / "done" / "a @kavrimot mastering.wav");
  touch(dir.path() / "done" / "sub" / ".b.wav");
  touch(dir.path() / "done" / "readme.txt");
  fs::create_directories(dir.path() / "full" / "nothing here");
  touch(dir.path() / "full" / "a.wav");

  const auto items = listBatch({test::toUTF8(dir.path() / "empty"), test::toUTF8(dir.path() / "done"),
                                test::toUTF8(dir.path() / "full"), test::toUTF8(dir.path() / "missing")});
  // An empty subfolder of a folder with tracks says nothing; a missing path
  // is left to the pipeline, which cannot read it.
  EXPECT_EQ(described(items, dir.path()),
            (std::vector<std::string>{"empty: no audio", "done: no audio", "full/a.wav", "missing"}));
  EXPECT_EQ(explanation(items[0].failure, false), "No audio files in this folder.");
  EXPECT_EQ(explanation(items[0].failure, true), "В этой папке нет аудиофайлов.");
}

#ifndef _WIN32
TEST(BatchListing, ANamedLinkToAFolderIsWalkedAndAStopEndsTheWalk) {
  test::tempDir dir;
  fs::create_directories(dir.path() / "real");
  touch(dir.path() / "real" / "a.wav");
  fs::create_directory_symlink("real", dir.path() / "named");
  const auto items = listBatch({test::toUTF8(dir.path() / "named")});
  EXPECT_EQ(described(items, dir.path()), (std::vector<std::string>{"named/a.wav"}));

  cancelToken stop;
  stop.cancel();
  EXPECT_TRUE(listBatch({test::toUTF8(dir.path() / "named")}, &stop).empty());
}
#endif

}  // namespace
}  // namespace kavrimot
