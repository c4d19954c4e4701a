// MP3 and M4A decoding, the same cases on every platform's back end. The
// sources are made at build time by scripts/make-decode-fixtures.sh.
#include "audio/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "audio/decode_contract.h"
#include "audio/errors.h"
#include "audio/pipeline.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

// The tone's frequency in Hz over the middle second at 44100 Hz, from its
// upward zero crossings.
double toneFrequency(const std::vector<float>& x) {
  if (x.size() < 44100) return 0;
  const size_t begin = x.size() / 2 - 22050, end = begin + 44100;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i)
    if (x[i - 1] < 0 && x[i] >= 0) ++crossings;
  return crossings;
}

// Decodes a fixture and checks it holds one tone per channel: two seconds at
// 44100 Hz, the master's format 16-bit integer PCM.
void expectTones(const std::string& name, const std::vector<double>& tones) {
  SCOPED_TRACE(name);
  wavData out;
  const error e = decodeAudio(test::decodeFixture(name), out);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(out.format.rate, 44100);
  EXPECT_EQ(out.format.bits, 16);
  EXPECT_EQ(out.format.format, 1);
  ASSERT_EQ(out.channels.size(), tones.size());
  for (size_t ch = 0; ch < out.channels.size(); ++ch) {
    const auto& x = out.channels[ch];
    ASSERT_EQ(x.size(), out.channels[0].size());
    // Two seconds, give or take the codecs' priming and padding.
    EXPECT_NEAR(static_cast<double>(x.size()), 2 * 44100.0, 0.1 * 44100);
    EXPECT_NEAR(toneFrequency(x), tones[ch], tones[ch] * 0.01) << "channel " << ch;
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.08f) << "channel " << ch;  // the sources' tones peak at 1/8
    EXPECT_LT(peak, 0.2f) << "channel " << ch;
  }
}

TEST(DecodeAudio, DeliversTheFirstAudioStreamAt44100Hz) {
  // Mono, stereo with 440 Hz left and 660 Hz right, and a film whose audio
  // follows its video.
  expectTones("mono.mp3", {440});
  expectTones("stereo.m4a", {440, 660});
  expectTones("video-first.mp4", {440, 440});
  expectTones("stereo-48000.m4a", {440, 660});
}

// The length in frames of the master that processAudio makes of source.
size_t masteredFrames(const std::string& source) {
  std::string output;
  const error e = processAudio(source, [](int, stage) {}, output);
  EXPECT_FALSE(e) << e.text();
  if (e) return 0;
  const std::vector<uint8_t> bytes = test::readBytes(output);
  wavData master;
  EXPECT_FALSE(readWAV(bytes.data(), bytes.size(), master));
  EXPECT_EQ(master.format.rate, 44100);
  EXPECT_EQ(master.format.bits, 16);
  return master.channels.empty() ? 0 : master.channels[0].size();
}

TEST(DecodeAudio, EveryRateIsMasteredAtItsLength) {
  // Two seconds at each rate. A lossy codec's decoder may keep or trim its
  // priming and the padding of its last frame, as the platform's decoder
  // does: the length may differ from 2 s × 44100 by up to two codec frames
  // at the source's rate (MP3: 1152 samples, 576 below 32 kHz; AAC: 1024),
  // and by two frames for rounding at 44100 Hz. ALAC has neither.
  struct source {
    const char* name;
    int rate;
    int codecFrame;
    std::vector<double> tones;
  };
  const source sources[] = {
      {"mp3-8000-mono.mp3", 8000, 576, {440}},
      {"mp3-22050-stereo.mp3", 22050, 576, {440, 660}},
      {"mp3-32000-mono.mp3", 32000, 1152, {440}},
      {"mp3-48000-stereo.mp3", 48000, 1152, {440, 660}},
      {"aac-22050-mono.m4a", 22050, 1024, {440}},
      {"stereo-48000.m4a", 48000, 1024, {440, 660}},
      {"aac-96000-mono.m4a", 96000, 1024, {440}},
      {"alac-96000-stereo.m4a", 96000, 0, {440, 660}},
  };
  test::tempDir dir;
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    const double tolerance = 2.0 * s.codecFrame * 44100 / s.rate + 2;
    wavData out;
    const error e = decodeAudio(test::decodeFixture(s.name), out);
    ASSERT_FALSE(e) << e.text();
    ASSERT_EQ(out.channels.size(), s.tones.size());
    const size_t frames = out.channels[0].size();
    EXPECT_NEAR(static_cast<double>(frames), 2 * 44100.0, tolerance);
    for (size_t ch = 0; ch < out.channels.size(); ++ch)
      EXPECT_NEAR(toneFrequency(out.channels[ch]), s.tones[ch], s.tones[ch] * 0.01) << "channel " << ch;

    const std::string copy = dir.file(s.name);
    std::filesystem::copy_file(test::fromUTF8(test::decodeFixture(s.name)), test::fromUTF8(copy));
    EXPECT_EQ(masteredFrames(copy), frames);
  }
}

TEST(DecodeAudio, ToneFrom48kHzComesOutAlone) {
  // A 1 kHz tone at half scale, 48000 Hz 24-bit ALAC: at 44100 Hz it is still
  // 1 kHz and everything else (the rate conversion's error, a wrong rate, a
  // skipped or doubled stretch) lies at least 80 dB below it. Measured over
  // the middle second by fitting the tone and taking what remains.
  wavData out;
  const error e = decodeAudio(test::decodeFixture("tone-1000.m4a"), out);
  ASSERT_FALSE(e) << e.text();
  ASSERT_EQ(out.channels.size(), 1u);
  const std::vector<float>& x = out.channels[0];
  EXPECT_NEAR(static_cast<double>(x.size()), 2 * 44100.0, 2);
  ASSERT_GE(x.size(), 88000u);
  const size_t begin = x.size() / 2 - 22050, n = 44100;
  const double w = 2 * std::numbers::pi * 1000 / 44100;
  double sx = 0, cx = 0;
  for (size_t i = 0; i < n; ++i) {
    sx += std::sin(w * i) * x[begin + i];
    cx += std::cos(w * i) * x[begin + i];
  }
  // A whole number of periods: the sine and cosine are orthogonal.
  const double a = 2 * sx / n, b = 2 * cx / n;
  double tone = 0, rest = 0;
  for (size_t i = 0; i < n; ++i) {
    const double fit = a * std::sin(w * i) + b * std::cos(w * i);
    tone += fit * fit;
    rest += (x[begin + i] - fit) * (x[begin + i] - fit);
  }
  EXPECT_NEAR(std::hypot(a, b), 0.5, 0.005);
  EXPECT_LT(10 * std::log10(rest / tone), -80.0);
}

TEST(DecodeAudio, SamplesAboveFullScaleSurvive) {
  // A 1 kHz tone at 1.26 times full scale: the decoders keep its peaks, so
  // that the chain (not the decoder) brings them down, without the clipping's
  // harmonics.
  for (const char* name : {"loud.mp3", "loud.m4a"}) {
    SCOPED_TRACE(name);
    wavData out;
    const error e = decodeAudio(test::decodeFixture(name), out);
    ASSERT_FALSE(e) << e.text();
    ASSERT_EQ(out.channels.size(), 1u);
    float peak = 0;
    for (float v : out.channels[0]) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 1.2f);
    EXPECT_LT(peak, 1.3f);
  }
}

TEST(DecodeAudio, EncoderDelayAndPaddingAreCut) {
  // MP3s whose header declares the encoder's delay and padding, from lame
  // and from FFmpeg's libmp3lame, at 44100 and 8000 Hz: two seconds come
  // out as two seconds, give or take the rate conversion's rounding.
  for (const char* name : {"mono.mp3", "loud.mp3", "lavc-8000.mp3", "mp3-8000-mono.mp3"}) {
    SCOPED_TRACE(name);
    wavData out;
    const error e = decodeAudio(test::decodeFixture(name), out);
    ASSERT_FALSE(e) << e.text();
    EXPECT_NEAR(static_cast<double>(out.channels[0].size()), 2 * 44100.0, 2);
  }
}

TEST(DecodeAudio, TextNamedLikeAudioIsNotFollowed) {
  // An HLS playlist and a concat script named .mp3 that name a real MP3
  // beside them: neither is decoded, and the MP3 they name is never read.
  test::tempDir dir;
  std::filesystem::copy_file(test::fromUTF8(test::decodeFixture("mono.mp3")), dir.path() / "other.mp3");
  const std::string other = test::toUTF8(dir.path() / "other.mp3");
  const std::pair<const char*, std::string> texts[] = {
      {"playlist.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nother.mp3\n#EXT-X-ENDLIST\n"},
      {"absolute.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + other + "\n#EXT-X-ENDLIST\n"},
      {"concat.m4a", "ffconcat version 1.0\nfile 'other.mp3'\n"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    test::writeBytes(dir.file(name), std::vector<uint8_t>(text.begin(), text.end()));
    wavData out;
    const error e = decodeAudio(dir.file(name), out);
    EXPECT_TRUE(e.is(errDecode)) << e.text();
    EXPECT_TRUE(out.channels.empty());
  }
}

#ifndef _WIN32
TEST(DecodeAudio, TextNamingAFifoNeverOpensIt) {
  // A playlist and a concat script that name a FIFO: the decoder must fail
  // without opening it (an open for reading would wait for a writer
  // forever). A watcher sees any reader at once, since only then can it open
  // the FIFO for writing, and closing it again ends such a reader's wait.
  test::tempDir dir;
  const std::string fifo = dir.file("fifo.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<const char*, const char*> texts[] = {
      {"playlist.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfifo.mp3\n#EXT-X-ENDLIST\n"},
      {"concat.m4a", "ffconcat version 1.0\nfile 'fifo.mp3'\n"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const std::string body = text;
    test::writeBytes(dir.file(name), std::vector<uint8_t>(body.begin(), body.end()));
    std::atomic<bool> done{false}, opened{false};
    std::thread watcher([&] {
      while (!done) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          opened = true;
          close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    wavData out;
    const error e = decodeAudio(dir.file(name), out);
    done = true;
    watcher.join();
    EXPECT_TRUE(e.is(errDecode)) << e.text();
    EXPECT_FALSE(opened);
  }
}

TEST(DecodeAudio, FifoInPlaceOfTheSourceFailsAtOnce) {
  // A FIFO put where the pipeline saw a file: opening it for reading must
  // not wait for a writer. Should the decoder wait all the same, a writer
  // comes after a generous while so that the test ends and fails.
  test::tempDir dir;
  const std::string fifo = dir.file("swapped.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false}, rescued{false};
  std::thread rescuer([&] {
    for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    rescued = true;
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
  });
  wavData out;
  const error e = decodeAudio(fifo, out);
  done = true;
  rescuer.join();
  EXPECT_TRUE(e.is(errDecode)) << e.text();
  EXPECT_FALSE(rescued) << "the decoder waited on the FIFO";
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs the command line on one file and returns its peak resident memory in
// bytes; status gets its exit status.
long peakMemoryOfCLI(const std::string& path, int& status) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(KAVRIMOT_CLI, KAVRIMOT_CLI, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int raw = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &raw, 0, &usage) != pid) return -1;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return usage.ru_maxrss * 1024L;
}
#endif

TEST(DecodeAudio, SizeBoundComesBeforeTheResamplerMakesAFrame) {
  // ALAC whose header claims 6 Hz: each of its three 4096-sample frames
  // would become 30 million frames at 44100 Hz, some 240 MB of stereo floats.
  // The first fits the bound, the second would not: it is refused before it
  // is converted, so the decoder never holds much more than the bound's worth.
  wavData out;
  const error e = decodeAudio(test::decodeFixture("six-hertz.m4a"), out);
  EXPECT_TRUE(e.is(errSize)) << e.text();
  EXPECT_TRUE(out.channels.empty());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory hides the decoder's";
#else
  int status = -1;
  const long peak = peakMemoryOfCLI(test::decodeFixture("six-hertz.m4a"), status);
  EXPECT_EQ(status, 1);
  // The first frame's 240 MB and little else; converting the second in one
  // piece and growing the arrays by doubling took 1.7 GB.
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 400L << 20);
#endif
}
#endif

TEST(DecodeAudio, DamagedFramesArePassedOver) {
  // 800 bytes of noise in the middle of the file: the decoders conceal or
  // skip what they cannot decode and the track is still mastered.
  test::tempDir dir;
  const std::pair<const char*, size_t> sources[] = {{"mono.mp3", 1}, {"stereo.m4a", 2}, {"mp3-48000-stereo.mp3", 2}};
  for (const auto& [name, channels] : sources) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = test::readBytes(test::decodeFixture(name));
    uint32_t noise = 12345;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 800; ++i) {
      noise = noise * 1664525u + 1013904223u;
      bytes[i] = static_cast<uint8_t>(noise >> 24);
    }
    const std::string path = dir.file(std::string("damaged-") + name);
    test::writeBytes(path, bytes);
    wavData out;
    const error e = decodeAudio(path, out);
    ASSERT_FALSE(e) << e.text();
    ASSERT_EQ(out.channels.size(), channels);
    EXPECT_NEAR(static_cast<double>(out.channels[0].size()), 2 * 44100.0, 0.2 * 44100);
  }
}

#ifndef _WIN32
TEST(DecodeAudio, RelativeNameIsAFileNotAURL) {
  // FFmpeg reads "name:rest" as a protocol and a resource; a file called so
  // in the current folder is still that file.
  test::tempDir dir;
  std::filesystem::copy_file(test::decodeFixture("mono.mp3"), dir.path() / "http:tone.mp3");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  wavData out;
  const error e = decodeAudio("http:tone.mp3", out);
  std::filesystem::current_path(previous);
  EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(out.channels.size(), 1u);
}
#endif

TEST(DecodeAudio, FailuresGiveTheirKindAndMessage) {
  test::tempDir dir;
  // Less than one MP3 frame: the stream ends before it delivers anything.
  std::vector<uint8_t> mp3 = test::readBytes(test::decodeFixture("mono.mp3"));
  mp3.resize(300);
  test::writeBytes(dir.file("truncated.mp3"), mp3);
  std::vector<uint8_t> garbage(20000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>((i * 7919u) >> 3);
  test::writeBytes(dir.file("garbage.mp3"), garbage);
  test::writeBytes(dir.file("empty.m4a"), {});

#ifdef _WIN32
  const std::string decodeMessage = "Windows could not decode this audio.";
#else
  const std::string decodeMessage = "Could not decode this audio.";
#endif
  struct failure {
    std::string path;
    const error& kind;
    std::string message;
  };
  const failure cases[] = {
      {test::decodeFixture("surround.m4a"), errChannels, "Only mono and stereo audio are supported."},
      {test::decodeFixture("no-audio.mp4"), errDecode, decodeMessage},
      {dir.file("truncated.mp3"), errDecode, decodeMessage},
      {dir.file("garbage.mp3"), errDecode, decodeMessage},
      {dir.file("empty.m4a"), errDecode, decodeMessage},
      {dir.file("missing.mp3"), errDecode, decodeMessage},
      {std::string("a\0b.mp3", 7), errDecode, decodeMessage},
      // Thirteen minutes of stereo: a small file, but more than 250 MB of floats.
      {test::decodeFixture("long.mp3"), errSize, "The file or decoded audio exceeds 250 MB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    wavData out;
    const error e = decodeAudio(c.path, out);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.is(c.kind)) << e.text();
    EXPECT_EQ(explanation(e, false), c.message);
    EXPECT_TRUE(out.channels.empty());
  }
}

TEST(DecodeAudio, PipelineMastersMP3AndM4AInto16BitWAV) {
  test::tempDir dir;
  const std::pair<const char*, const char*> sources[] = {{"mono.mp3", "Song.MP3"}, {"stereo.m4a", "Album.M4a"}};
  for (const auto& [from, name] : sources) {
    SCOPED_TRACE(name);
    const std::string source = dir.file(name);
    std::filesystem::copy_file(test::fromUTF8(test::decodeFixture(from)), test::fromUTF8(source));
    wavData decoded;
    ASSERT_FALSE(decodeAudio(source, decoded));

    std::vector<std::pair<int, stage>> reports;
    std::string output;
    const error e = processAudio(source, [&](int percent, stage s) { reports.emplace_back(percent, s); }, output);
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(output, dir.file(stemOf(name) + " @kavrimot mastering.wav"));

    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[0], std::make_pair(0, stageReading));
    EXPECT_EQ(reports[1], std::make_pair(2, stageDecoding));
    EXPECT_GE(reports[2].second, stageClicks);  // the chain's own reports follow at once
    EXPECT_EQ(reports.back(), std::make_pair(100, stageSaving));

    const std::vector<uint8_t> bytes = test::readBytes(output);
    wavData master;
    ASSERT_FALSE(readWAV(bytes.data(), bytes.size(), master));
    EXPECT_EQ(master.format.rate, 44100);
    EXPECT_EQ(master.format.bits, 16);
    EXPECT_EQ(master.format.format, 1);
    ASSERT_EQ(master.channels.size(), decoded.channels.size());
    EXPECT_EQ(master.channels[0].size(), decoded.channels[0].size());
  }
}

// The checks every back end applies to what its platform delivers.
TEST(DecodeContract, ChecksEveryDelivery) {
  EXPECT_TRUE(decoding::checkChannels(0).is(errChannels));
  EXPECT_FALSE(decoding::checkChannels(1));
  EXPECT_FALSE(decoding::checkChannels(2));
  EXPECT_TRUE(decoding::checkChannels(3).is(errChannels));
  EXPECT_FALSE(decoding::checkDelivered(44100, 2, 32, 2));
  EXPECT_TRUE(decoding::checkDelivered(48000, 2, 32, 2).is(errDecode));
  EXPECT_TRUE(decoding::checkDelivered(44100, 1, 32, 2).is(errDecode));
  EXPECT_TRUE(decoding::checkDelivered(44100, 2, 16, 2).is(errDecode));

  // Interleaved stereo: channel 0 first.
  channelSet set(2);
  const float frames[] = {0.5f, -0.5f, 1.0f, -1.0f, 31.0f, -32.0f};
  ASSERT_FALSE(decoding::appendFrames(frames, sizeof frames, set));
  EXPECT_EQ(set[0], (std::vector<float>{0.5f, 1.0f, 31.0f}));
  EXPECT_EQ(set[1], (std::vector<float>{-0.5f, -1.0f, -32.0f}));
  EXPECT_FALSE(decoding::appendFrames(nullptr, 0, set));  // an empty delivery is no fault

  struct bad {
    const char* what;
    std::vector<float> data;
    size_t bytes;
  };
  const bad faults[] = {
      {"half a frame", {0.1f, 0.2f}, 4},
      {"not whole floats", {0.1f, 0.2f}, 7},
      {"NaN", {0.1f, std::nanf("")}, 8},
      {"above 32", {32.5f, 0.0f}, 8},
      {"below -32", {0.0f, -33.0f}, 8},
      {"infinite", {0.0f, -INFINITY}, 8},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    channelSet s(2);
    EXPECT_TRUE(decoding::appendFrames(f.data.data(), f.bytes, s).is(errDecode));
  }
  channelSet s(2);
  EXPECT_TRUE(decoding::appendFrames(nullptr, 8, s).is(errDecode));

  wavData out;
  channelSet none(1);
  EXPECT_TRUE(decoding::finishDecoding(none, out).is(errDecode));
}

TEST(DecodeContract, SizeBoundComesBeforeAnyFrameIsStored) {
  // Mono: the limit is 65,536,000 frames. Filling up to it exactly is allowed;
  // one frame more is refused and nothing of that delivery is stored.
  channelSet set(1);
  set[0].resize(audioSizeLimit / 4 - 2);
  const float two[] = {0.25f, 0.25f};
  ASSERT_FALSE(decoding::appendFrames(two, sizeof two, set));
  EXPECT_EQ(set[0].size() * 4, audioSizeLimit);
  const float one[] = {0.5f};
  EXPECT_TRUE(decoding::appendFrames(one, sizeof one, set).is(errSize));
  EXPECT_EQ(set[0].size() * 4, audioSizeLimit);
  // An empty delivery at the limit adds nothing: it is allowed.
  EXPECT_FALSE(decoding::appendFrames(nullptr, 0, set));
}

#ifdef _WIN32
TEST(DecodeAudio, MissingMediaFoundationIsReported) {
  // A system without mfplat.dll, one whose mfplat.dll lacks MFStartup, and one
  // without mfreadwrite.dll.
  decoding::mediaFoundationNames noPlatform, noStartup, noReader;
  noPlatform.platform = L"kavrimot-no-mfplat.dll";
  noStartup.startup = "KavrimotNoMFStartup";
  noReader.reader = L"kavrimot-no-mfreadwrite.dll";
  for (const auto& names : {noPlatform, noStartup, noReader}) {
    wavData out;
    const error e = decoding::decodeWith(names, test::decodeFixture("mono.mp3"), out);
    EXPECT_TRUE(e.is(errMediaFoundation)) << e.text();
    EXPECT_EQ(explanation(e, false), "Windows Media Foundation is required to decode MP3 or M4A.");
    EXPECT_TRUE(out.channels.empty());
  }
  // The real names find it.
  wavData out;
  EXPECT_FALSE(decoding::decodeWith({}, test::decodeFixture("mono.mp3"), out));
}

#endif

}  // namespace
}  // namespace kavrimot
