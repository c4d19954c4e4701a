// kavrimot-master --json on a folder tree: which tracks it takes, and
// figures that agree with libebur128's measurement of the same audio.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "audio/decode.h"
#include "audio/wav.h"
#include "support/ebur128_reference.h"
#include "support/fixtures.h"
#include "support/loudness_signals.h"

namespace kavrimot {
namespace {

namespace fs = std::filesystem;

// A WAV of interleaved samples at the given depth.
std::vector<uint8_t> wavOf(const channelSet& x, int rate, int bits) {
  std::vector<int32_t> ints;
  const double scale = std::ldexp(1.0, bits - 1) - 1;
  for (size_t i = 0; i < x[0].size(); ++i)
    for (const auto& c : x) ints.push_back(static_cast<int32_t>(std::lround(c[i] * scale)));
  return test::pcmWav(static_cast<int>(x.size()), rate, bits, ints);
}

wavData readTrack(const std::string& path) {
  wavData out;
  if (path.size() > 4 && path.substr(path.size() - 4) == ".wav") {
    const auto bytes = test::readBytes(path);
    EXPECT_FALSE(readWAV(bytes.data(), bytes.size(), out)) << path;
  } else {
    EXPECT_FALSE(decodeAudio(path, out)) << path;
  }
  return out;
}

void expectAgreement(const nlohmann::json& figures, const wavData& audio, int rate, const std::string& what) {
  const test::reference r = test::measuredByLibebur128(audio.channels, rate);
  // Our figures come rounded to one or two decimals.
  EXPECT_NEAR(figures["integrated"].get<double>(), r.integrated, 0.15) << what;
  EXPECT_NEAR(figures["range"].get<double>(), r.range, 0.55) << what;
  EXPECT_NEAR(figures["truePeak"].get<double>(), r.truePeak, 0.2) << what;
  EXPECT_NEAR(figures["samplePeak"].get<double>(), r.samplePeak, 0.01) << what;
}

// Music-like audio of an even level: on a few seconds, a range from a few
// dozen short-term values hangs on when they are taken, and two meters both
// within Tech 3342 differ by whole units when the level moves.
channelSet steadyMusic(double seconds, int rate, int channels, uint64_t seed) {
  channelSet x;
  for (int c = 0; c < channels; ++c) x.push_back(test::musicLike(static_cast<int64_t>(seconds * rate), rate, seed + c));
  return x;
}

int run(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  return test::runProgram(program, args, out);
}

TEST(CliJson, AFolderTreeGivesOneLinePerTrackWithItsLoudness) {
  test::tempDir dir;
  const fs::path root = dir.path() / "album";
  fs::create_directories(root / "sub");
  test::writeBytes(test::toUTF8(root / "a.wav"), wavOf(steadyMusic(12.0, 44100, 2, 1), 44100, 16));
  // The MP3 by lame, the 24-bit 96 kHz FLAC by FFmpeg, from WAVs made here
  // in the dir's top folder, outside the tree.
  test::writeBytes(dir.file("b.wav"), wavOf(steadyMusic(8.0, 44100, 1, 3), 44100, 16));
  ASSERT_EQ(run("/usr/bin/lame", {"--quiet", "-b", "192", dir.file("b.wav"), test::toUTF8(root / "b.mp3")}), 0);
  test::writeBytes(dir.file("c.wav"), wavOf(steadyMusic(10.0, 96000, 2, 5), 96000, 24));
  ASSERT_EQ(run("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-i", dir.file("c.wav"), "-c:a", "flac",
                                    "-sample_fmt", "s32", "-bits_per_raw_sample", "24",
                                    test::toUTF8(root / "sub" / "c.flac")}),
            0);
  // Left alone: an earlier master, a hidden file and a link to the folder itself.
  test::writeBytes(test::toUTF8(root / "a @kavrimot mastering.wav"), test::readBytes(test::toUTF8(root / "a.wav")));
  test::writeBytes(test::toUTF8(root / ".hidden.wav"), test::readBytes(test::toUTF8(root / "a.wav")));
  fs::create_directory_symlink(".", root / "sub" / "again");

  std::string out;
  ASSERT_EQ(test::runProgram(KAVRIMOT_CLI, {"--json", test::toUTF8(root)}, out, {{"LC_ALL", "C"}}), 0) << out;
  std::vector<nlohmann::json> lines;
  for (size_t at = 0, next; at < out.size(); at = next + 1) {
    next = out.find('\n', at);
    ASSERT_NE(next, std::string::npos) << "every line ends";
    lines.push_back(nlohmann::json::parse(out.substr(at, next - at)));
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  const std::string sources[] = {"a.wav", "b.mp3", "sub/c.flac"};
  const int rates[] = {44100, 44100, 96000};
  for (size_t i = 0; i < 3; ++i) {
    const auto& line = lines[i];
    const std::string source = test::toUTF8(root / sources[i]);
    EXPECT_EQ(line["source"], source);
    EXPECT_TRUE(line["error"].is_null());
    const std::string master = line["master"];
    EXPECT_EQ(fs::path(master).parent_path(), fs::path(source).parent_path());
    const wavData mastered = readTrack(master);
    EXPECT_EQ(mastered.format.rate, rates[i]) << master;
    expectAgreement(line["before"], readTrack(source), rates[i], "before: " + sources[i]);
    expectAgreement(line["after"], mastered, rates[i], "after: " + sources[i]);
  }
  EXPECT_EQ(readTrack(lines[2]["master"]).format.bits, 24);
  // Three new masters, nothing else.
  size_t masters = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    masters += entry.path().filename().string().find(" @kavrimot mastering.wav") != std::string::npos;
  EXPECT_EQ(masters, 4u);
}

TEST(CliJson, FailuresAndSilence) {
  test::tempDir dir;
  fs::create_directories(dir.path() / "empty");
  test::writeBytes(dir.file("silent.wav"), test::pcmWav(2, 48000, 16, std::vector<int32_t>(2 * 48000, 0)));
  test::writeBytes(dir.file("bad.wav"), {'R', 'I', 'F', 'F'});
  test::writeBytes(dir.file("q\"uote\\.wav"), {'R', 'I', 'F', 'F'});
  std::string out;
  EXPECT_EQ(test::runProgram(KAVRIMOT_CLI,
                             {"--json", dir.file("empty"), dir.file("silent.wav"), dir.file("bad.wav"),
                              dir.file("q\"uote\\.wav")},
                             out, {{"LC_ALL", "C"}}),
            1);
  std::vector<nlohmann::json> lines;
  for (size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(nlohmann::json::parse(out.substr(at, next - at)));
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"source":)" + nlohmann::json(dir.file("empty")).dump() +
                                            R"(,"master":null,"error":"No audio files in this folder.","before":null,"after":null})"));
  // Silence has no loudness and no peak.
  EXPECT_TRUE(lines[1]["before"]["integrated"].is_null());
  EXPECT_TRUE(lines[1]["before"]["truePeak"].is_null());
  EXPECT_TRUE(lines[1]["before"]["samplePeak"].is_null());
  EXPECT_EQ(lines[1]["before"]["range"], 0.0);
  EXPECT_TRUE(lines[2]["master"].is_null());
  EXPECT_EQ(lines[2]["error"], "Expected WAV PCM 16/24/32-bit or 32-bit float, 8–192 kHz.");
  EXPECT_TRUE(lines[2]["before"].is_null());
  EXPECT_EQ(lines[3]["source"], dir.file("q\"uote\\.wav"));
}

}  // namespace
}  // namespace kavrimot
