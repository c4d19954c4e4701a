/*
 * Runs whole tracks through processAudio in temporary folders and checks what comes back: the
 * error kind, the output path, the progress reports and the names left in the folder. shortTone
 * makes the input and recorded collects the reports, while the naming, moving, saving and message
 * functions are also called directly where a full run could not reach the case. Listing the folder
 * after a run is how the tests see that no temporary file stays behind. Two tests touch state that
 * outlasts a call: the permission test changes umask and user in a forked child, and the flush
 * test sets a save hook that it must take off again.
 */
#include "audio/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "audio/errors.h"
#include "platform/files.h"
#include "support/fixtures.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kavrimot {
namespace {

namespace fs = std::filesystem;

// Gives 4000 frames of 16-bit PCM, interleaved: the inner loop runs over the channels of one
// frame. Each channel starts one radian after the one before, so left and right differ, and the
// peak of 8000 is about a quarter of full scale. Tests below rely on the count of 4000 when they
// read a master back.
std::vector<uint8_t> shortTone(int channels = 2, int rate = 44100) {
  std::vector<int32_t> samples;
  for (int i = 0; i < 4000; ++i)
    for (int c = 0; c < channels; ++c)
      samples.push_back(static_cast<int32_t>(8000 * std::sin(0.05 * i + c)));
  return test::pcmWav(channels, rate, 16, samples);
}

// Keeps the progress reports in the order they arrive. The callback holds a pointer to this
// object, so the object must stay in place and outlive the run it is passed to.
struct recorded {
  std::vector<std::pair<int, stage>> reports;
  progressCallback callback() {
    return [this](int p, stage s) { reports.emplace_back(p, s); };
  }
};

// Only the last dot of the last path component starts an extension, so the dot in dir.v2 does not
// count and My.Song.wav keeps My.Song as its stem. The extension comes back in lower case, the
// stem with its case as it was.
TEST(PipelineNamesTest, ExtensionsAndStems) {
  struct testCase {
    const char* path;
    const char* extension;
    const char* stem;
  };
  const testCase cases[] = {
      {"My.Song.wav", ".wav", "My.Song"},
      {"song.WAV", ".wav", "song"},
      {"dir.v2/Track.MP3", ".mp3", "Track"},
      {"dir.v2/noext", "", "noext"},
      {"a.wave", ".wave", "a"},
      {"a @kavrimot mastering.wav", ".wav", "a @kavrimot mastering"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extensionOf(c.path), c.extension) << c.path;
    EXPECT_EQ(stemOf(c.path), c.stem) << c.path;
  }
}

TEST(PipelineNamesTest, StemsAreCutToThePlatformsNameLimit) {
  const std::string suffix = masterSuffix;  // 24 units on both platforms
  // The limit covers the whole name, so the stem gets what the suffix leaves: 255 − 24 = 231. With
  // a number of 4 units before the suffix, 227 are left.
  EXPECT_EQ(fitStem(std::string(300, 'a'), suffix), std::string(231, 'a'));
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 UTF-16 units
  std::string cyrillic;
  // A letter of 2 bytes but 1 UTF-16 unit, so the same string of 300 is cut at different places on
  // the two platforms.
  for (int i = 0; i < 300; ++i) cyrillic += "\xD0\xAF";
  // An undecodable byte is one unit on both.
  EXPECT_EQ(fitStem(std::string(300, '\xFF'), " (2)" + suffix), std::string(227, '\xFF'));
#ifdef _WIN32
  // 255 UTF-16 units: a character above U+FFFF at the cut is dropped whole.
  EXPECT_EQ(fitStem(std::string(230, 'a') + astral + std::string(69, 'b'), suffix), std::string(230, 'a'));
  // 229 + 2 units is exactly 231, so the astral character stays and only the b goes.
  EXPECT_EQ(fitStem(std::string(229, 'a') + astral + "b", suffix), std::string(229, 'a') + astral);
  EXPECT_EQ(fitStem(cyrillic, suffix), cyrillic.substr(0, 231 * 2));
#else
  // 255 bytes: a character is never split.
  EXPECT_EQ(fitStem(std::string(228, 'a') + astral, suffix), std::string(228, 'a'));
  // 227 + 4 bytes is exactly 231, so the whole character stays; one more letter before it, as in
  // the case above, and it is dropped.
  EXPECT_EQ(fitStem(std::string(227, 'a') + astral + "b", suffix), std::string(227, 'a') + astral);
  // 231 bytes hold 115 letters of 2 bytes; the odd byte is left unused rather than filled with
  // half a letter.
  EXPECT_EQ(fitStem(cyrillic, suffix), cyrillic.substr(0, 115 * 2));
#endif
}

TEST(PipelineTest, LongNamesInAnyScriptAreSaved) {
  const auto repeat = [](const char* c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
  };
  // The stems are chosen so that the source name with .wav still fits in 255 bytes but the
  // master's longer name does not: 116 letters of 2 bytes are 232, 60 characters of 4 are 240, and
  // 78 of 3 are 234, all over the 231 allowed. Counted in UTF-16 units the last three fit uncut.
  std::vector<std::string> stems = {std::string(231, 'a')};
#ifdef _WIN32
  // Under Wine the names land on the host's file system, whose limit is 255
  // bytes whatever the program counts: only a Latin name fits both.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  // This condition governs the loop after the #endif; on other platforms the loop stands alone and
  // always runs.
  if (!wine)
#endif
    for (const std::string& stem : {repeat("\xD0\xAF", 116), repeat("\xF0\x9F\x98\x80", 60), repeat("\xE6\xBC\xA2", 78)})
      stems.push_back(stem);
  test::tempDir dir;
  const auto tone = shortTone(1);
  for (const std::string& stem : stems) {
    const std::string source = dir.file(stem + ".wav");
    test::writeBytes(source, tone);
    std::string output;
    const error e = processAudio(source, [](int, stage) {}, output);
    ASSERT_FALSE(e) << e.text();
    const auto name = test::fromUTF8(output).filename();
    EXPECT_TRUE(fs::exists(test::fromUTF8(output)));
    // The expected name comes from fitStem itself, so this only shows that processAudio uses it.
    // The length checks below hold without it.
    EXPECT_EQ(test::toUTF8(name), fitStem(stem, masterSuffix) + masterSuffix);
#ifdef _WIN32
    EXPECT_LE(name.wstring().size(), 255u);
#else
    EXPECT_LE(name.string().size(), 255u);
#endif
  }
}

TEST(PipelineTest, MastersBesideTheSourceWithNumberedNames) {
  test::tempDir dir;
  const std::string source = dir.file("a.wav");
  const auto original = shortTone();
  test::writeBytes(source, original);

  std::string output;
  recorded r;
  ASSERT_FALSE(processAudio(source, r.callback(), output));
  EXPECT_EQ(output, dir.file("a @kavrimot mastering.wav"));
  // An ASSERT, because the checks that follow index from the end and need these reports to exist.
  ASSERT_GE(r.reports.size(), 3u);
  EXPECT_EQ(r.reports.front(), std::make_pair(0, stageReading));
  EXPECT_EQ(r.reports[r.reports.size() - 2], std::make_pair(98, stageSaving));
  EXPECT_EQ(r.reports.back(), std::make_pair(100, stageSaving));
  // Skips the first report and the two saving ones. What lies between must belong to the chain,
  // which the comparison tests by the order of the stage values, and a WAV must not report
  // decoding.
  for (size_t i = 1; i + 2 < r.reports.size(); ++i) {
    EXPECT_GE(r.reports[i].second, stageClicks);
    EXPECT_LE(r.reports[i].second, stagePeaks);
    EXPECT_GE(r.reports[i].first, r.reports[i - 1].first) << "percent went back at report " << i;
  }

  // Takes the next free number in advance. The plain name is in use from the first run, so this
  // one has to go on to (3) and leave the 3 bytes here untouched.
  test::writeBytes(dir.file("a (2) @kavrimot mastering.wav"), {1, 2, 3});
  ASSERT_FALSE(processAudio(source, [](int, stage) {}, output));
  EXPECT_EQ(output, dir.file("a (3) @kavrimot mastering.wav"));
  EXPECT_EQ(test::readBytes(dir.file("a (2) @kavrimot mastering.wav")), (std::vector<uint8_t>{1, 2, 3}));

  // A master given as a source is mastered like any WAV.
  ASSERT_FALSE(processAudio(dir.file("a @kavrimot mastering.wav"), [](int, stage) {}, output));
  EXPECT_EQ(output, dir.file("a @kavrimot mastering @kavrimot mastering.wav"));

  EXPECT_EQ(test::readBytes(source), original);
  // The comparison is of the full list in byte order, where a space comes before a dot, so a
  // leftover temporary file or an extra master would fail it.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a (2) @kavrimot mastering.wav", "a (3) @kavrimot mastering.wav",
                                                   "a @kavrimot mastering @kavrimot mastering.wav",
                                                   "a @kavrimot mastering.wav", "a.wav"}));

  // The master keeps the source's format.
  wavData master;
  const auto bytes = test::readBytes(dir.file("a @kavrimot mastering.wav"));
  ASSERT_FALSE(readWAV(bytes.data(), bytes.size(), master));
  EXPECT_EQ(master.format.rate, 44100);
  EXPECT_EQ(master.format.bits, 16);
  EXPECT_EQ(master.channels.size(), 2u);
  EXPECT_EQ(master.channels[0].size(), 4000u);
}

TEST(PipelineTest, LongStemsFitTheNameLimit) {
  test::tempDir dir;
  const std::string stem(300, 's');
  // The source name itself must fit the filesystem: give it a short name and
  // move the long stem in through moveMaster directly.
  const std::string temporary = dir.file(".kavrimot-1.tmp");
  test::writeBytes(temporary, {0});
  std::string output;
  ASSERT_FALSE(moveMaster(temporary, test::toUTF8(dir.path()), stem, output));
  // 231 + 24 = 255. The name is ASCII, so counting UTF-16 units gives the same number as counting
  // bytes.
  EXPECT_EQ(test::fromUTF8(output).filename().u16string().size(), 255u);
  EXPECT_FALSE(fs::exists(test::fromUTF8(temporary)));
}

// The files with refused extensions hold a valid WAV, so the name alone decides. x.txt is never
// created and gives the reading error, not the format one: a source that cannot be read is
// reported before its extension is judged.
TEST(PipelineTest, FailuresGiveTheirKind) {
  test::tempDir dir;
  test::writeBytes(dir.file("a.wave"), shortTone());
  test::writeBytes(dir.file("a.aiff"), shortTone());
  test::writeBytes(dir.file("noext"), shortTone());
  test::writeBytes(dir.file("bad.wav"), {'R', 'I', 'F', 'F'});
  // 24 bytes are two whole frames of 6 channels at 2 bytes, which leaves the channel count as the
  // reason for refusal.
  test::writeBytes(dir.file("surround.wav"),
                   test::riff({{"fmt ", test::fmtBody(1, 6, 48000, 16)}, {"data", std::vector<uint8_t>(24)}}));
  fs::create_directory(test::fromUTF8(dir.file("x.wav")));
  const auto before = dir.names();

  struct testCase {
    const char* name;
    const error* want;
  };
  const testCase cases[] = {
      {"a.wave", &errFormat},   {"a.aiff", &errFormat},     {"noext", &errFormat},
      {"x.txt", &errRead},      {"x.wav", &errRead},        {"bad.wav", &errWav},
      {"surround.wav", &errChannels},
  };
  for (const auto& c : cases) {
    // Starts with text in it to show that a failed run clears the output path instead of leaving
    // an old one.
    std::string output = "unchanged";
    recorded r;
    const error e = processAudio(dir.file(c.name), r.callback(), output);
    EXPECT_TRUE(e.is(*c.want)) << c.name << ": " << e.text();
    EXPECT_TRUE(output.empty()) << c.name;
    EXPECT_EQ(r.reports, (std::vector<std::pair<int, stage>>{{0, stageReading}})) << c.name;
  }
  EXPECT_EQ(dir.names(), before);  // nothing written, nothing left behind
}

TEST(PipelineTest, UpperCaseDecodedExtensionsReachTheDecoder) {
  test::tempDir dir;
  for (const char* name : {"Track.MP3", "track.M4a"}) {
    test::writeBytes(dir.file(name), {1, 2, 3, 4});
    recorded r;
    std::string output;
    const error e = processAudio(dir.file(name), r.callback(), output);
    // The kind of failure is left open, as it depends on the platform's decoder. The decoding
    // report at 2 percent is the proof that the name passed the extension check.
    EXPECT_TRUE(e) << name;
    EXPECT_FALSE(e.is(errFormat)) << name;
    EXPECT_EQ(r.reports, (std::vector<std::pair<int, stage>>{{0, stageReading}, {2, stageDecoding}})) << name;
  }
}

TEST(PipelineTest, SizeLimitIsTestedBeforeReading) {
  test::tempDir dir;
  // Sparse files: the size is what counts, not the bytes on disk.
  for (uint64_t size : {audioSizeLimit, audioSizeLimit + 1}) {
    const std::string path = dir.file("big" + std::to_string(size) + ".wav");
    { std::ofstream(test::fromUTF8(path), std::ios::binary); }
    // The stream above is closed at the end of its own block before the file grows.
    fs::resize_file(test::fromUTF8(path), size);
    std::string output;
    const error e = processAudio(path, [](int, stage) {}, output);
    // The limit itself is still allowed, and one byte more is refused.
    if (size == audioSizeLimit) {
      EXPECT_TRUE(e.is(errWav)) << e.text();  // read and parsed: zeros are no WAV
    } else {
      EXPECT_TRUE(e.is(errSize)) << e.text();
    }
    fs::remove(test::fromUTF8(path));
  }
}

TEST(PipelineTest, AStoppedTrackLeavesNothing) {
  test::tempDir dir;
  const std::string source = dir.file("a.wav");
  test::writeBytes(source, shortTone());
  // Stopped before it starts, during the chain, and once saving has begun.
  for (stage at : {stageReading, stageClicks, stageSaving}) {
    // A token for each run, so that a stop asked for in one stage does not carry over to the next.
    cancelToken stop;
    std::string output = "unchanged";
    const error e = processAudio(
        source, [&](int, stage s) { if (s == at) stop.cancel(); }, output, &stop);
    EXPECT_TRUE(e.is(errStopped)) << at << ": " << e.text();
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.wav"}) << at;
  }
  // Writing stops between blocks, and nothing is published after a stop.
  cancelToken stop;
  stop.cancel();
  std::string output;
  // Called directly, so that the saving code itself has to notice the stop and no earlier stage
  // can do it first.
  EXPECT_TRUE(saveWAV(source, channelSet(2, std::vector<float>(100000, 0.1f)), {44100, 16, 1}, output, &stop)
                  .is(errStopped));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.wav"});
}

#ifndef _WIN32
// A master's permission bits are its source's less the umask, as cp gives
// a copy, for an ordinary user's files as for root's.
TEST(PipelineTest, TheMasterHasItsSourcesPermissionBitsLessTheUmask) {
  struct testCase {
    mode_t source;
    mode_t umask;
    mode_t want;
  };
  // For example 0664 less 022 is 0644, and 0666 less 077 is 0600. The 0444 case needs a master
  // that is written in full and still ends up read-only.
  const testCase cases[] = {
      {0664, 022, 0644}, {0664, 002, 0664}, {0600, 022, 0600}, {0444, 022, 0444},
      {0666, 077, 0600}, {0755, 022, 0755}, {04755, 022, 0755},  // no set-user-ID on a copy
  };
  constexpr uid_t nobody = 65534;
  for (const uid_t user : {geteuid(), nobody}) {
    // Only root can hand over the folder and change user, so any other user runs the cases once,
    // as itself.
    if (user != geteuid() && geteuid() != 0) continue;
    test::tempDir dir;
    const std::string folder = dir.file("own");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The child creates its sources and masters here after it has changed user, so the folder must
    // belong to that user.
    ASSERT_EQ(chown(folder.c_str(), user, user), 0);
    // In a process of its own: the umask and the user are the whole process's.
    const pid_t pid = fork();
    if (pid == 0) {
      // The group goes first: once the user is no longer root, setgid would be refused.
      if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0)) _exit(99);
      // Counted from 1, so the seven cases exit with 101 to 107, 121 to 127 or 141 to 147. The
      // ranges do not overlap, and they fit in the 8 bits of an exit status.
      int i = 0;
      for (const testCase& c : cases) {
        ++i;
        const std::string source = folder + "/p" + std::to_string(i) + ".wav";
        test::writeBytes(source, shortTone(1));
        // chmod ignores the umask, so the source gets exactly these bits even though the previous
        // case's umask is still in force.
        if (chmod(source.c_str(), c.source) != 0) _exit(100 + i);
        umask(c.umask);
        std::string output;
        if (processAudio(source, [](int, stage) {}, output)) _exit(120 + i);
        struct stat st {};
        // The mask 07777 takes in the set-user-ID bit, without which the 04755 case would prove
        // nothing.
        if (stat(output.c_str(), &st) != 0 || (st.st_mode & 07777) != c.want) _exit(140 + i);
      }
      // _exit runs no destructors or exit handlers, and the child must not go on into the parent's
      // half of the test.
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // 100 + n: case n could not be set up; 120 + n: it was not saved; 140 + n: other bits.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (user == 0 ? "root" : "nobody") << ": status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}
#endif

// When the folder cannot be flushed after the master got its name, the name
// may not survive a power cut: the save fails, with the saving message, but
// the complete master stays.
TEST(PipelineTest, AFailedFlushOfTheFolderFailsTheSave) {
  test::tempDir dir;
  const std::string source = dir.file("a.wav");
  const auto original = shortTone();
  test::writeBytes(source, original);
  // Fails one step only; the empty error lets the others proceed, so the master is already
  // complete under its final name when the failure comes.
  platform::setSaveHook([](platform::saveStep step) -> error {
    return step == platform::saveStep::folderFlush ? wrapCode(platform::errSystem, 5) : error{};
  });
  std::string output = "unchanged";
  const error e = processAudio(source, [](int, stage) {}, output);
  // Taken off before the checks: an ASSERT that fails leaves the test at once, and the hook would
  // then break later saves.
  platform::setSaveHook(nullptr);
  EXPECT_TRUE(e.is(errSave)) << e.text();
  // The same error answers to both kinds: the general one picks the message, this one tells that
  // the master is there. The output path is still empty.
  EXPECT_TRUE(e.is(platform::errFolderNotFlushed)) << e.text();
  EXPECT_EQ(explanation(e, false), "Could not save WAV in the source folder.");
  EXPECT_TRUE(output.empty());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a @kavrimot mastering.wav", "a.wav"}));
  wavData master;
  const auto bytes = test::readBytes(dir.file("a @kavrimot mastering.wav"));
  ASSERT_FALSE(readWAV(bytes.data(), bytes.size(), master));
  EXPECT_EQ(master.channels[0].size(), 4000u);
  EXPECT_EQ(test::readBytes(source), original);
}

TEST(PipelineTest, MessagesInBothLanguages) {
  // The decoder is Windows' own only in the Windows programs.
#ifdef _WIN32
  const char* const decodeEnglish = "Windows could not decode this audio.";
  const char* const decodeRussian = "Windows не удалось декодировать аудио.";
#else
  const char* const decodeEnglish = "Could not decode this audio.";
  const char* const decodeRussian = "Не удалось декодировать аудио.";
#endif
  struct testCase {
    error e;
    const char* english;
    const char* russian;
  };
  // A kind that the table does not know falls back to the decoding message, and a code wrapped
  // around a kind does not change its message.
  const testCase cases[] = {
      {errFormat, "Choose a WAV, MP3 or M4A file.", "Выберите WAV, MP3 или M4A."},
      {errSize, "The file or decoded audio exceeds 250 MB.", "Файл или декодированное аудио больше 250 МБ."},
      {errWav, "Expected WAV PCM 16/24/32-bit or 32-bit float, 8–192 kHz.",
       "Нужен WAV PCM 16/24/32 бит или Float 32 бит, 8–192 кГц."},
      {errChannels, "Only mono and stereo audio are supported.", "Поддерживается только моно и стерео."},
      {errMediaFoundation, "Windows Media Foundation is required to decode MP3 or M4A.",
       "Для декодирования MP3 и M4A нужен Windows Media Foundation."},
      {errRead, "Could not read this file.", "Не удалось прочитать файл."},
      {errSave, "Could not save WAV in the source folder.", "Не удалось сохранить WAV в папке исходного файла."},
      {errMemory, "Not enough memory to master this track.", "Недостаточно памяти для мастеринга этого трека."},
      {errDecode, decodeEnglish, decodeRussian},
      {error::kind("other"), decodeEnglish, decodeRussian},
      // The first kind in the table's order wins through joining.
      {joinErrors({errSave, errSize}), "The file or decoded audio exceeds 250 MB.",
       "Файл или декодированное аудио больше 250 МБ."},
      {wrapCode(errDecode, 0x80004005), decodeEnglish, decodeRussian},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(explanation(c.e, false), c.english) << c.e.text();
    EXPECT_EQ(explanation(c.e, true), c.russian) << c.e.text();
  }
  // The labels take the same language flag as the messages: false for English, true for Russian.
  EXPECT_EQ(stageLabel(stagePeaks, false), "Limiting peaks · −1 dBFS…");
  EXPECT_EQ(stageLabel(stageDecoding, true), "Декодируем аудио · 44,1 кГц…");
}

}  // namespace
}  // namespace kavrimot
