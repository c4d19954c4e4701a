// kavrimot-master: masters WAV, MP3, M4A and FLAC files, and the audio files
// of folders, from the command line, one after another, each into a new WAV
// beside its source.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/batch.h"
#include "audio/decode_worker.h"
#include "audio/errors.h"
#include "audio/pipeline.h"
#include "base/cancel.h"
#include "base/text.h"
#include "build_config.h"
#include "platform/files.h"
#include "platform/memory.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/dll.h"
#include "platform/win32/wide.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace kavrimot {
namespace {

// Set when the user or the system asks the program to stop: the running
// track ends without a master and no later file starts.
cancelToken stopRequest;
// The signal that asked, for the exit status 128 + signal; 0 for none.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop request is set from a signal handler");

// Set when a write to standard output failed: a full disk, a closed pipe.
bool outputFailed = false;

const char* const version = "kavrimot-master " KAVRIMOT_VERSION_TEXT;
const char* const usage = "usage: kavrimot-master [--quiet] [--json] FILE|FOLDER...";

#ifdef _WIN32
bool isConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// A console gets wide text; a pipe or file gets UTF-8 bytes.
bool writeText(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  DWORD done = 0;
  if (isConsole(which)) {
    auto w = platform::wide(text);
    return w && WriteConsoleW(h, w->data(), static_cast<DWORD>(w->size()), &done, nullptr) &&
           done == w->size();
  }
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
}

void writeOut(const std::string& text) {
  if (!writeText(STD_OUTPUT_HANDLE, text)) outputFailed = true;
}
void writeErr(const std::string& text) { writeText(STD_ERROR_HANDLE, text); }
bool errIsTerminal() { return isConsole(STD_ERROR_HANDLE); }
bool russianInterface() { return (GetUserDefaultUILanguage() & 0x3FF) == 25; }

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  stopSignal.store(2);  // as SIGINT
  stopRequest.cancel();
  return TRUE;
}

void handleStopRequests() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }
#else
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void writeOut(const std::string& text) {
  if (!writeAll(1, text)) outputFailed = true;
}
void writeErr(const std::string& text) { writeAll(2, text); }
bool errIsTerminal() { return isatty(2) != 0; }

bool russianInterface() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "ru", 2) == 0;
  }
  return false;
}

void onStopSignal(int signal) {
  stopSignal.store(signal);
  stopRequest.cancel();
}

// SIGINT, SIGTERM and SIGHUP stop the batch cleanly instead of ending the
// process in the middle of a save. A closed pipe on standard output becomes
// a failed write (EPIPE), not the end of the batch.
void handleStopRequests() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;  // the work goes on to its next check; no call fails for it
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}
#endif

// A name as a line of output can show it: names holding control characters
// (a newline, an escape sequence) or bytes that are not UTF-8 are quoted the
// way ls does, 'text'$'\n''text', so that each file keeps one line and
// nothing reaches the terminal raw. Other names are shown as they are.
std::string quoted(const std::string& name) {
  const auto unsafeAt = [&](size_t pos, size_t& next) {
    next = pos;
    const char32_t c = nextCodePoint(name, next);
    const bool invalid = c == 0xFFFD && name.compare(pos, 3, "\xEF\xBF\xBD") != 0;
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || invalid;
  };
  bool any = false;
  for (size_t pos = 0, next = 0; pos < name.size() && !any; pos = next) any = unsafeAt(pos, next);
  if (!any) return name;

  std::string out;
  bool inPlain = false;
  bool inEscaped = false;
  for (size_t pos = 0, next = 0; pos < name.size(); pos = next) {
    const bool unsafe = unsafeAt(pos, next);
    if (unsafe && !inEscaped) {
      if (inPlain) out += '\'';
      out += "$'";
      inPlain = false;
      inEscaped = true;
    } else if (!unsafe && !inPlain) {
      if (inEscaped) out += '\'';
      out += '\'';
      inEscaped = false;
      inPlain = true;
    }
    if (!unsafe) {
      for (size_t i = pos; i < next; ++i) out += name[i] == '\'' ? std::string("'\\''") : std::string(1, name[i]);
      continue;
    }
    for (size_t i = pos; i < next; ++i) {
      const auto byte = static_cast<unsigned char>(name[i]);
      static const char* const named[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "\\a",
                                          "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
      if (byte < 14 && named[byte]) {
        out += named[byte];
      } else {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        out += octal;
      }
    }
  }
  out += '\'';
  return out;
}

// The name a file is reported by: its last path element, or the whole path
// when that is empty (a path ending in a separator).
std::string reportedName(const std::string& path) {
  const std::string base = platform::baseName(path);
  return quoted(base.empty() ? path : base);
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD, since JSON text is UTF-8.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = nextCodePoint(text, pos);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out + "\"";
}

// A figure with the given decimals; null when it is not a finite number
// (silence has no loudness and no peak).
std::string jsonNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  // Rounded first, so that -0.04 is written 0.0, not -0.0.
  const double scale = decimals == 1 ? 10.0 : 100.0;
  const double rounded = std::round(value * scale) / scale;
  std::snprintf(text, sizeof text, "%.*f", decimals, rounded == 0 ? 0.0 : rounded);
  return text;
}

std::string jsonFigures(const loudness& l) {
  return "{\"integrated\":" + (l.integrated ? jsonNumber(*l.integrated, 1) : std::string("null")) +
         ",\"range\":" + jsonNumber(l.range, 1) + ",\"truePeak\":" + jsonNumber(l.truePeak, 2) +
         ",\"samplePeak\":" + jsonNumber(l.samplePeak, 2) + "}";
}

// One track's line of --json output.
std::string jsonLine(const std::string& source, const std::string& master, const std::string& message,
                     const loudnessPair* figures) {
  return "{\"source\":" + jsonString(source) + ",\"master\":" + (figures ? jsonString(master) : "null") +
         ",\"error\":" + (figures ? "null" : jsonString(message)) +
         ",\"before\":" + (figures ? jsonFigures(figures->before) : "null") +
         ",\"after\":" + (figures ? jsonFigures(figures->after) : "null") + "}\n";
}

// A master's figures as one short line for a person at a terminal.
std::string figuresLine(const std::string& name, const loudnessPair& figures, bool russian) {
  const auto text = [](const loudness& l) {
    std::string out = (l.integrated ? jsonNumber(*l.integrated, 1) : std::string("-inf")) + " LUFS, LRA " +
                      jsonNumber(l.range, 1) + " LU, ";
    out += (std::isfinite(l.truePeak) ? jsonNumber(l.truePeak, 1) : std::string("-inf")) + " dBTP";
    return out;
  };
  return name + ": " + text(figures.after) + (russian ? " (было " : " (source ") + text(figures.before) + ")\n";
}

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
  bool json = false;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (const auto& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--quiet") {
      quiet = true;
    } else if (!optionsEnded && arg == "--json") {
      json = true;
    } else if (!optionsEnded && arg == "--help") {
      writeOut(std::string(usage) +
               "\nMasters each WAV, MP3, M4A or FLAC file into a new WAV beside it, named\n"
               "\"NAME @kavrimot mastering.wav\". A folder stands for every such file in it and\n"
               "its subfolders, in name order; masters, hidden entries and links to folders\n"
               "are left out. Prints the path of each master, or \"NAME: reason\" for a file\n"
               "that failed.\n\n"
               "  --json     one JSON object per file instead: source, master, error, and the\n"
               "             loudness before and after (integrated LUFS, range LU, true peak\n"
               "             dBTP, sample peak dBFS)\n"
               "  --quiet    no progress display and no loudness line on a terminal\n"
               "  --help     this text\n"
               "  --version  the program's version\n\n"
               "Exit status: 0 when every file was saved, 1 when any failed, 2 for a usage error,\n"
               "128 + the signal's number when SIGINT, SIGTERM or SIGHUP stopped it.\n");
      return outputFailed ? 1 : 0;
    } else if (!optionsEnded && arg == "--version") {
      writeOut(std::string(version) + "\n");
      return outputFailed ? 1 : 0;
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
  const bool terminal = !quiet && errIsTerminal();
  progressLine line(terminal, russian);
  bool anyFailed = false;
  const std::vector<batchItem> items = listBatch(files, &stopRequest);
  for (const batchItem& item : items) {
    if (stopped(&stopRequest)) break;
    const std::string name = reportedName(item.path);
    std::string output;
    loudnessPair figures;
    error e = item.failure;
    if (!e)
      e = processAudio(
          item.path, [&](int percent, stage s) { line.show(name, percent, s); }, output, &stopRequest, &figures);
    line.clear();
    // A stopped track has no line: the batch ends with it.
    if (e.is(errStopped)) break;
    if (e) anyFailed = true;
    if (json) {
      writeOut(jsonLine(item.path, output, e ? explanation(e, russian) : std::string(), e ? nullptr : &figures));
    } else if (e) {
      writeOut(name + ": " + explanation(e, russian) + "\n");
    } else {
      writeOut(quoted(output) + "\n");
    }
    if (!e && terminal) writeErr(figuresLine(name, figures, russian));
  }
  if (const int signal = stopSignal.load()) return 128 + signal;
  if (outputFailed) {
    writeErr("kavrimot-master: could not write to standard output\n");
    return 1;
  }
  return anyFailed ? 1 : 0;
}

}  // namespace
}  // namespace kavrimot

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  kavrimot::platform::restrictDllSearch();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kavrimot::platform::narrow(argv[i]));
  if (kavrimot::decoding::isWorkerMode(args)) return kavrimot::decoding::runWorker(args);
  kavrimot::applyMemoryPolicy();
  kavrimot::handleStopRequests();
  return kavrimot::run(args);
}
#else
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (kavrimot::decoding::isWorkerMode(args)) return kavrimot::decoding::runWorker(args);
  kavrimot::applyMemoryPolicy();
  kavrimot::handleStopRequests();
  return kavrimot::run(args);
}
#endif
