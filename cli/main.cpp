// kavrimot-master: masters WAV, MP3 and M4A files from the command line, one
// after another, each into a new WAV beside its source.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/errors.h"
#include "audio/pipeline.h"
#include "build_config.h"
#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <unistd.h>
#endif

namespace kavrimot {
namespace {

const char* const version = "kavrimot-master " KAVRIMOT_VERSION_TEXT;
const char* const usage = "usage: kavrimot-master [--quiet] FILE...";

#ifdef _WIN32
bool isConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// A console gets wide text; a pipe or file gets UTF-8 bytes.
void writeText(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  DWORD done = 0;
  if (isConsole(which)) {
    auto w = platform::wide(text);
    if (w) WriteConsoleW(h, w->data(), static_cast<DWORD>(w->size()), &done, nullptr);
    return;
  }
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

void writeOut(const std::string& text) { writeText(STD_OUTPUT_HANDLE, text); }
void writeErr(const std::string& text) { writeText(STD_ERROR_HANDLE, text); }
bool errIsTerminal() { return isConsole(STD_ERROR_HANDLE); }
bool russianInterface() { return (GetUserDefaultUILanguage() & 0x3FF) == 25; }
#else
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void writeOut(const std::string& text) { writeAll(1, text); }
void writeErr(const std::string& text) { writeAll(2, text); }
bool errIsTerminal() { return isatty(2) != 0; }

bool russianInterface() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "ru", 2) == 0;
  }
  return false;
}
#endif

// The one-line progress display on a terminal: redrawn in place, only when
// the percent or the stage changes, and cleared at the end of a track. It
// overwrites with blanks rather than escape sequences, which every console
// understands.
class progressLine {
 public:
  progressLine(bool enabled, bool russian) : enabled_(enabled), russian_(russian) {}

  void show(const std::string& name, int percent, stage s) {
    if (!enabled_ || (percent == percent_ && s == stage_)) return;
    percent_ = percent;
    stage_ = s;
    const std::string text = name + ": " + stageLabel(s, russian_) + " " + std::to_string(percent) + "%";
    const size_t width = characters(text);
    std::string line = "\r";
    line += text;
    if (width < width_) line.append(width_ - width, ' ');
    writeErr(line);
    width_ = width;
  }

  void clear() {
    if (width_ > 0) {
      std::string blank(width_ + 2, ' ');
      blank.front() = '\r';
      blank.back() = '\r';
      writeErr(blank);
    }
    width_ = 0;
    percent_ = -1;
  }

 private:
  static size_t characters(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
  }

  bool enabled_;
  bool russian_;
  size_t width_ = 0;  // characters on the line now
  int percent_ = -1;
  stage stage_ = stageReading;
};

int run(const std::vector<std::string>& args) {
  bool quiet = false;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (const auto& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--quiet") {
      quiet = true;
    } else if (!optionsEnded && arg == "--help") {
      writeOut(std::string(usage) +
               "\nMasters each WAV, MP3 or M4A file into a new WAV beside it, named\n"
               "\"NAME @kavrimot mastering.wav\". Prints the path of each master, or\n"
               "\"NAME: reason\" for a file that failed.\n\n"
               "  --quiet    no progress display\n"
               "  --help     this text\n"
               "  --version  the program's version\n\n"
               "Exit status: 0 when every file was saved, 1 when any failed, 2 for a usage error.\n");
      return 0;
    } else if (!optionsEnded && arg == "--version") {
      writeOut(std::string(version) + "\n");
      return 0;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      writeErr("kavrimot-master: unknown option " + arg + "\n" + usage + "\n");
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    writeErr(std::string(usage) + "\n");
    return 2;
  }

  const bool russian = russianInterface();
  progressLine line(!quiet && errIsTerminal(), russian);
  bool anyFailed = false;
  for (const auto& file : files) {
    const std::string name = platform::baseName(file);
    std::string output;
    const error e = processAudio(file, [&](int percent, stage s) { line.show(name, percent, s); }, output);
    line.clear();
    if (e) {
      anyFailed = true;
      writeOut(name + ": " + explanation(e, russian) + "\n");
    } else {
      writeOut(output + "\n");
    }
  }
  return anyFailed ? 1 : 0;
}

}  // namespace
}  // namespace kavrimot

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kavrimot::platform::narrow(argv[i]));
  return kavrimot::run(args);
}
#else
int main(int argc, char** argv) { return kavrimot::run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
