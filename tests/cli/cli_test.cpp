// The command line, run as a separate program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "audio/wav.h"
#include "support/fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kavrimot {
namespace {

namespace fs = std::filesystem;

// Runs the program with these arguments, leaves its output in out and returns its exit status.
// LC_ALL is C by default because the tests compare the English messages word for word.
int cli(const std::vector<std::string>& args, std::string& out,
        const std::vector<std::pair<std::string, std::string>>& env = {{"LC_ALL", "C"}}) {
  return test::runProgram(KAVRIMOT_CLI, args, out, env);
}

// A 440 Hz WAV file with interleaved samples, each channel one radian ahead of the one before, so
// the two sides of a stereo file differ. The same arguments give the same bytes, which lets a test
// rebuild a source later to compare it.
std::vector<uint8_t> tone(int channels, int rate, int bits, int format) {
  const int frames = rate / 20;  // 50 ms
  std::vector<float> x;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      x.push_back(static_cast<float>(0.4 * std::sin(2 * 3.141592653589793 * 440.0 * i / rate + c)));
  if (format == 3) return test::floatWav(channels, rate, x);
  std::vector<int32_t> ints;
  // Full scale is 2^(bits - 1): at 16 bits a peak of 0.4 becomes 13107, and at 32 bits about 859
  // million, which still fits in int32_t.
  const double scale = std::ldexp(1.0, bits - 1);
  for (float v : x) ints.push_back(static_cast<int32_t>(std::lround(v * scale)));
  return test::pcmWav(channels, rate, bits, ints);
}

TEST(CliTest, UsageVersionAndHelp) {
  std::string out;
  // Status 2 means the command itself is wrong: no file, an unknown option, or an option without a
  // file. It differs from the 1 that failed files give.
  EXPECT_EQ(cli({}, out), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(cli({"--loud", "a.wav"}, out), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(cli({"--quiet"}, out), 2);
  EXPECT_EQ(cli({"--version"}, out), 0);
  EXPECT_EQ(out, "kavrimot-master 1.0.3\n");
  EXPECT_EQ(cli({"--help"}, out), 0);
  EXPECT_NE(out.find("usage: kavrimot-master [--quiet] [--json] FILE|FOLDER..."), std::string::npos);
  // The first and last positions differ only if the option occurs at least twice, in the usage
  // line and again in its description.
  EXPECT_NE(out.find("--json"), out.rfind("--json")) << "the option is described";
}

// All the files go through a single run, so this also checks that the paths come out in the order
// of the arguments.
TEST(CliTest, MastersEveryAcceptedFormatInItsOwnFormat) {
  struct testCase {
    const char* name;
    int channels, rate, bits, format;
  };
  const testCase cases[] = {
      {"pcm16-stereo.wav", 2, 44100, 16, 1}, {"pcm24-mono.wav", 1, 48000, 24, 1},
      {"pcm32-stereo.wav", 2, 96000, 32, 1}, {"float-mono.wav", 1, 8000, 32, 3},
      {"float-stereo.wav", 2, 192000, 32, 3},
  };
  test::tempDir dir;
  std::vector<std::string> args = {"--quiet"};
  std::string expected;
  for (const auto& c : cases) {
    test::writeBytes(dir.file(c.name), tone(c.channels, c.rate, c.bits, c.format));
    args.push_back(dir.file(c.name));
    // Drops the four characters of ".wav" before adding the suffix: "float-mono.wav" gives
    // "float-mono @kavrimot mastering.wav".
    expected += dir.file(std::string(c.name, std::strlen(c.name) - 4) + " @kavrimot mastering.wav") + "\n";
  }
  // Extensible: 24-bit samples in 32-bit containers come back as plain 32-bit PCM.
  auto ext = tone(2, 44100, 32, 1);
  std::vector<uint8_t> fmt = test::fmtBody(0xFFFE, 2, 44100, 32);
  // The 22 bytes announced here are 2 for the valid bits, 4 for the channel mask and 16 for the
  // subformat. The subformat begins with the four bytes of the 1 for PCM, and the loop adds its
  // other twelve.
  test::append16(fmt, 22);
  test::append16(fmt, 24);
  test::append32(fmt, 3);
  test::append32(fmt, 1);
  for (uint8_t b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) fmt.push_back(b);
  // Keeps only the samples of the plain file: 12 bytes of RIFF header, 24 of format chunk and 8 of
  // data chunk header come before them.
  const std::vector<uint8_t> data(ext.begin() + 44, ext.end());
  test::writeBytes(dir.file("extensible.wav"), test::riff({{"fmt ", fmt}, {"data", data}}));
  args.push_back(dir.file("extensible.wav"));
  expected += dir.file("extensible @kavrimot mastering.wav") + "\n";

  std::string out;
  EXPECT_EQ(cli(args, out), 0);
  EXPECT_EQ(out, expected);

  for (const auto& c : cases) {
    const auto bytes = test::readBytes(dir.file(std::string(c.name, std::strlen(c.name) - 4) + " @kavrimot mastering.wav"));
    wavData master;
    // readWAV's result is false when the file was read. The test has to stop here otherwise, as
    // channels[0] below may not exist.
    ASSERT_FALSE(readWAV(bytes.data(), bytes.size(), master)) << c.name;
    EXPECT_EQ(master.channels.size(), static_cast<size_t>(c.channels)) << c.name;
    // Mastering keeps the length: a 44100 Hz source has 2205 frames and so must its master.
    EXPECT_EQ(master.channels[0].size(), static_cast<size_t>(c.rate / 20)) << c.name;
    EXPECT_EQ(master.format.rate, c.rate) << c.name;
    EXPECT_EQ(master.format.bits, c.bits) << c.name;
    EXPECT_EQ(master.format.format, c.format) << c.name;
    EXPECT_EQ(test::readBytes(dir.file(c.name)), tone(c.channels, c.rate, c.bits, c.format)) << "source changed";
  }
  const auto bytes = test::readBytes(dir.file("extensible @kavrimot mastering.wav"));
  EXPECT_EQ(bytes[20], 1);   // plain PCM format code
  EXPECT_EQ(bytes[16], 16);  // with a 16-byte format chunk
  // Offset 34 holds the bits per sample: the size of the container, not the 24 valid bits.
  EXPECT_EQ(bytes[34], 32);
}

// The damaged file comes first, so a run that stopped at its first failure would miss the good
// one.
TEST(CliTest, ReportsEachFileInOrderAndFailsWhenAnyFailed) {
  test::tempDir dir;
  test::writeBytes(dir.file("good.wav"), tone(1, 44100, 16, 1));
  test::writeBytes(dir.file("bad.wav"), {'R', 'I', 'F', 'F', 0, 0, 0, 0});
  test::writeBytes(dir.file("notes.txt"), {'h', 'i'});
  const std::vector<std::string> args = {dir.file("bad.wav"), dir.file("good.wav"), dir.file("missing.mp3"),
                                         dir.file("notes.txt")};
  std::string out;
  EXPECT_EQ(cli(args, out), 1);
  // A failure is reported under the bare file name, a master under its full path, and both kinds
  // of line share one output. The missing MP3 has an accepted extension and fails on reading,
  // while the text file exists but is of the wrong kind.
  EXPECT_EQ(out, "bad.wav: Expected WAV PCM 16/24/32-bit or 32-bit float, 8–192 kHz.\n" +
                     dir.file("good @kavrimot mastering.wav") +
                     "\n"
                     "missing.mp3: Could not read this file.\n"
                     "notes.txt: Choose a WAV, MP3 or M4A file.\n");
#ifndef _WIN32
  // The first set of LC_ALL, LC_MESSAGES, LANG picks the language.
  EXPECT_EQ(cli({dir.file("notes.txt")}, out, {{"LC_ALL", ""}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "en_US"}}), 1);
  // An empty LC_ALL counts as not set, so LC_MESSAGES decides and the English LANG is not reached.
  EXPECT_EQ(out, "notes.txt: Выберите WAV, MP3 или M4A.\n");
  EXPECT_EQ(cli({dir.file("notes.txt")}, out, {{"LC_ALL", "en_GB"}, {"LANG", "ru_RU"}}), 1);
  EXPECT_EQ(out, "notes.txt: Choose a WAV, MP3 or M4A file.\n");
#endif
}

#ifndef _WIN32
TEST(CliTest, ProgressOnlyOnATerminalAndNotWhenQuiet) {
  test::tempDir dir;
  test::writeBytes(dir.file("a.wav"), tone(1, 44100, 16, 1));
  const std::string master = dir.file("a @kavrimot mastering.wav");
  std::string out;
  // script(1) gives the program a terminal for both its outputs.
  ASSERT_EQ(test::runProgram("/usr/bin/script", {"-qec", std::string(KAVRIMOT_CLI) + " '" + dir.file("a.wav") + "'", "/dev/null"},
                             out, {{"LC_ALL", "C"}}),
            0);
  EXPECT_NE(out.find("\ra.wav: Reading audio… 0%"), std::string::npos) << out;
  EXPECT_NE(out.find("\ra.wav: Saving WAV… 100%"), std::string::npos) << out;
  // The path must directly follow a carriage return, or remains of a progress line would stand
  // before it. The terminal turns the program's "\n" into "\r\n".
  EXPECT_NE(out.find("\r" + master + "\r\n"), std::string::npos) << "progress cleared before the result: " << out;
  // Then the master's figures, in one line.
  const size_t figures = out.find("a.wav: ", out.find(master));
  // The search began at the master's path because the progress lines before it start with "a.wav:
  // " too. With no match, substr below would throw.
  ASSERT_NE(figures, std::string::npos) << out;
  const std::string line = out.substr(figures, out.find('\n', figures) - figures);
  EXPECT_NE(line.find(" LUFS, LRA "), std::string::npos) << line;
  EXPECT_NE(line.find(" dBTP (source "), std::string::npos) << line;

  // Frees the name for the second run, which would otherwise have to choose another, such as "a
  // (2) @kavrimot mastering.wav".
  fs::remove(test::fromUTF8(master));
  ASSERT_EQ(test::runProgram("/usr/bin/script",
                             {"-qec", std::string(KAVRIMOT_CLI) + " --quiet '" + dir.file("a.wav") + "'", "/dev/null"},
                             out, {{"LC_ALL", "C"}}),
            0);
  // The whole output is compared, so neither progress nor figures may appear, even on a terminal.
  EXPECT_EQ(out, master + "\r\n");
}

TEST(CliTest, ReadOnlyFolderGivesSaveErrorAndLeavesNothing) {
  test::tempDir dir;
  const auto sub = dir.path() / "locked";
  fs::create_directory(sub);
  const std::string source = test::toUTF8(sub / "a.wav");
  test::writeBytes(source, tone(2, 44100, 16, 1));
  // Mode 0555 still lets the source be read but allows no new file in the folder, so the failure
  // comes at saving.
  ASSERT_EQ(chmod(test::toUTF8(sub).c_str(), 0555), 0);
  std::string out;
  const int status = test::runProgram(KAVRIMOT_CLI, {"--quiet", source}, out, {{"LC_ALL", "C"}}, true);
  // Deleting a file needs write permission on its folder, so this is given back before any check
  // can end the test.
  chmod(test::toUTF8(sub).c_str(), 0755);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "a.wav: Could not save WAV in the source folder.\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sub)) names.push_back(test::toUTF8(e.path().filename()));
  // Neither a master nor a temporary file may stay beside the source.
  EXPECT_EQ(names, std::vector<std::string>{"a.wav"});
}

// As a user who may not read one of the subfolders: its tracks fail as one
// line, the others are mastered.
TEST(CliTest, AnUnreadableSubfolderIsOneFailureAndTheRestIsMastered) {
  test::tempDir dir;
  const auto album = dir.path() / "album";
  fs::create_directories(album / "private");
  test::writeBytes(test::toUTF8(album / "a.wav"), tone(2, 44100, 16, 1));
  test::writeBytes(test::toUTF8(album / "private" / "b.wav"), tone(2, 44100, 16, 1));
  // The album is open to everyone, so another user can save a master there; only the owner can
  // enter the private folder.
  ASSERT_EQ(chmod(test::toUTF8(album).c_str(), 0777), 0);
  ASSERT_EQ(chmod(test::toUTF8(album / "private").c_str(), 0700), 0);
  std::string out;
  const int status = test::runProgram(KAVRIMOT_CLI, {"--quiet", test::toUTF8(album)}, out, {{"LC_ALL", "C"}}, true);
  EXPECT_EQ(status, 1);
  // The folder that cannot be listed gives one line under its own name, and b.wav inside it is not
  // mentioned. The status is 1 although a master was made.
  EXPECT_EQ(out, test::toUTF8(album / "a @kavrimot mastering.wav") + "\nprivate: Could not read this file.\n");
}
#endif

}  // namespace
}  // namespace kavrimot
