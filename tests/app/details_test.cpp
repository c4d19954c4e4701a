// The failure-details text fitted to a box: how many entries, the count of
// the rest, and names shortened in their middle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/details.h"
#include "base/text.h"

namespace kavrimot {
namespace {

// Seven pixels a character, as a narrow font would draw it.
int sevenPerCharacter(const std::string& text) {
  int n = 0;
  for (size_t pos = 0; pos < text.size();) {
    nextCodePoint(text, pos);
    ++n;
  }
  return 7 * n;
}

std::vector<std::string> failures(int n, const std::string& name = "track") {
  std::vector<std::string> d;
  for (int i = 0; i < n; ++i) d.push_back(name + std::to_string(i) + ".wav\r\nCould not read this file.");
  return d;
}

detailsRoom room(int lines, int width = 700) { return {lines, width, sevenPerCharacter}; }

TEST(AppDetails, EntriesThatFitThenTheCountOfTheRest) {
  struct fit {
    int kept, failed, lines;
    int shown;        // entries shown
    const char* end;  // the last line
  };
  const fit cases[] = {
      {3, 3, 100, 3, "Could not read this file."},   // all fit: as before
      {15, 15, 44, 15, "Could not read this file."}, // exactly: 15 × 3 − 1 lines
      {15, 15, 43, 14, "…and 1 more"},               // one line short: 14 × 3 − 1 + 2 = 43
      {15, 20, 100, 15, "…and 5 more"},              // failures beyond the kept fifteen
      {15, 40, 30, 9, "…and 31 more"},
      {4, 4, 1, 1, "…and 3 more"},                   // no room: the first entry still shows
  };
  for (const fit& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kept << " kept, " << c.failed << " failed, " << c.lines << " lines");
    const std::string text = fitDetails(failures(c.kept), c.failed, false, room(c.lines));
    int entries = 0;
    for (size_t at = text.find(".wav\r\n"); at != std::string::npos; at = text.find(".wav\r\n", at + 1)) ++entries;
    EXPECT_EQ(entries, c.shown);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.end);
    EXPECT_EQ(text.find("track0.wav\r\nCould not read this file.\r\n\r\ntrack1.wav"), c.shown > 1 ? 0u : std::string::npos);
  }
  EXPECT_EQ(fitDetails(failures(2), 2, false, room(100)),
            "track0.wav\r\nCould not read this file.\r\n\r\ntrack1.wav\r\nCould not read this file.");
  EXPECT_EQ(fitDetails(failures(15), 17, true, room(100)).substr(fitDetails(failures(15), 17, true, room(100)).rfind('\n') + 1),
            "…и ещё 2");
}

TEST(AppDetails, MessagesAreCountedAsTheBoxBreaksThem) {
  struct wrap {
    const char* line;
    int width;
    int lines;
  };
  const wrap cases[] = {
      {"Could not read this file.", 175, 1},      // exactly fits
      {"Could not read this file.", 174, 2},      // "Could not read this" / "file."
      {"Could not read this file.", 35, 5},       // a word a line
      {"abcdefghijklmnopqrst tail", 70, 3},       // a word of two full lines, then "tail"
      {"abcdefghijklmnopq tail", 70, 3},          // the word's end leaves no room for "tail"
      {"", 10, 1},
  };
  for (const wrap& c : cases) EXPECT_EQ(wrappedLines(c.line, c.width, sevenPerCharacter), c.lines) << c.line << " " << c.width;
  // Entries whose message takes two lines leave room for fewer of them.
  const std::string text = fitDetails(failures(15), 15, false, room(20, 140));
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "…and 11 more");  // 4 entries of 3 lines, 3 blank, 2 for the count
}

TEST(AppDetails, LongNamesAreShortenedInTheMiddleKeepingTheExtension) {
  struct name {
    std::string in;
    int width;
    std::string out;
  };
  const name names[] = {
      {"short.wav", 140, "short.wav"},
      {"a very long name of a track that goes on and on.wav", 140, "a very l… and on.wav"},
      {"очень длинное название трека, которое не помещается.mp3", 140, "очень дл…ещается.mp3"},
      {"no extension at all, only a very long name", 140, "no extensi…long name"},
      {"name.with.dots.and.a.final.extension.m4a", 140, "name.wit…tension.m4a"},
  };
  for (const name& n : names) {
    const std::string out = shortenMiddle(n.in, n.width, sevenPerCharacter);
    EXPECT_EQ(out, n.out);
    EXPECT_LE(sevenPerCharacter(out), n.width) << out;
  }
  // A character outside the basic plane is never cut in half.
  const std::string emoji = "🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵.wav";
  const std::string out = shortenMiddle(emoji, 77, sevenPerCharacter);
  EXPECT_EQ(utf8(*utf16(out)), out);
  EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_LE(sevenPerCharacter(out), 77);
  // Inside the details, only the name is shortened, never the message.
  const std::string text = fitDetails({"a very long name of a track that goes on and on.wav\r\nCould not read this file."}, 1,
                                      false, room(10, 140));
  EXPECT_EQ(text, "a very l… and on.wav\r\nCould not read this file.");
}

}  // namespace
}  // namespace kavrimot
