#include "audio/pipeline.h"

#include <cstdio>
#include <new>

#include "audio/decode.h"
#include "audio/errors.h"
#include "base/text.h"
#include "dsp/chain.h"
#include "platform/files.h"

namespace kavrimot {

std::string extensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  const size_t sep = path.find_last_of("\\/");
  if (sep != std::string::npos && sep > dot) return {};
  return lowerASCII(path.substr(dot));
}

std::string stemOf(const std::string& path) {
  const std::string name = platform::baseName(path);
  const size_t extension = extensionOf(path).size();
  return extension <= name.size() ? name.substr(0, name.size() - extension) : name;
}

// The units of the platform's name limit that the character at pos takes;
// pos moves past it.
static long unitsOf(const std::string& text, size_t& pos) {
  const size_t start = pos;
  const char32_t c = nextCodePoint(text, pos);
  return static_cast<long>(platform::nameUnits(c, pos - start));
}

std::string fitStem(const std::string& stem, const std::string& suffix) {
  long budget = static_cast<long>(platform::maxNameUnits);
  for (size_t pos = 0; pos < suffix.size();) budget -= unitsOf(suffix, pos);
  size_t pos = 0;
  while (pos < stem.size()) {
    size_t next = pos;
    const long cost = unitsOf(stem, next);
    if (budget - cost < 0) break;
    budget -= cost;
    pos = next;
  }
  return stem.substr(0, pos);
}

error publishMaster(const std::string& folder, const std::string& stem, const placeFunction& place,
                    std::string& output) {
  for (int choice = 1; choice <= 9999; ++choice) {
    std::string suffix = masterSuffix;
    if (choice > 1) suffix = " (" + std::to_string(choice) + ")" + suffix;
    const std::string target = platform::joinPath(folder, fitStem(stem, suffix) + suffix);
    bool exists = false;
    const error e = place(target, exists);
    if (!e) {
      output = target;
      return {};
    }
    if (!exists) return e;
  }
  return errSave;
}

error moveMaster(const std::string& temporary, const std::string& folder, const std::string& stem,
                 std::string& output) {
  return publishMaster(
      folder, stem,
      [&](const std::string& target, bool& exists) { return platform::moveNoReplace(temporary, target, exists); },
      output);
}

namespace {

// Writes into the pending file; once stopped, the next write fails, so a
// long write ends between two blocks.
class fileWriter : public byteWriter {
 public:
  fileWriter(platform::pendingFile& file, const cancelToken* stop) : file_(file), stop_(stop) {}
  error write(const uint8_t* data, size_t size) override {
    if (stopped(stop_)) return errStopped;
    return file_.write(data, size);
  }

 private:
  platform::pendingFile& file_;
  const cancelToken* stop_;
};

constexpr const char* temporaryPrefix = ".kavrimot-";
constexpr const char* temporarySuffix = ".tmp";

bool isMasterName(const std::string& name) {
  const std::string suffix = masterSuffix;
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The permission bits a master gets: its source's, less the umask when the
// file is created, as cp gives a copy.
uint32_t permissionsOf(const std::string& source) {
  platform::fileInfo info;
  if (platform::statFile(source, info)) return 0644;
  return info.permissions;
}

}  // namespace

error saveWAV(const std::string& source, const channelSet& channels, const outputFormat& format,
              std::string& output, const cancelToken* stop) {
  output.clear();
  if (stopped(stop)) return errStopped;
  const std::string folder = platform::folderOf(source);
  const std::string stem = stemOf(source);

  // Removed on every way out unless it was published.
  platform::pendingFile file;
  if (error e = platform::pendingFile::create(folder, temporaryPrefix, temporarySuffix, permissionsOf(source), file))
    return e;
  // Where the system cannot remove a dead process's temporary by itself, a
  // killed save left it (and maybe an empty master) behind. Only there: a
  // folder where this file is crash-safe holds no such leftovers, and
  // listing a large folder for every track costs milliseconds.
  if (!file.crashSafe()) platform::removeLeftovers(folder, temporaryPrefix, temporarySuffix, isMasterName);

  fileWriter writer(file, stop);
  error written = writeWAV(writer, channels, format.rate, format.bits, format.format);
  error flushed;
  if (!written) flushed = file.flush();
  if (error e = joinErrors({written, flushed})) return e;

  return publishMaster(
      folder, stem,
      [&](const std::string& target, bool& exists) -> error {
        // The last moment a stop can keep the master from appearing.
        if (stopped(stop)) return errStopped;
        return file.publish(target, exists);
      },
      output);
}

static error runPipeline(const std::string& source, const progressCallback& progress, std::string& output,
                         const cancelToken* stop) {
  progress(0, stageReading);

  platform::fileInfo info;
  if (platform::statFile(source, info) || !info.regular) return errRead;
  if (info.size > audioSizeLimit) return errSize;

  const std::string extension = extensionOf(source);
  wavData track;
  if (extension == ".m4a" || extension == ".mp3") {
    progress(2, stageDecoding);
    if (error e = decodeAudio(source, track, stop)) return e;
  } else if (extension == ".wav") {
    std::vector<uint8_t> bytes;
    if (platform::readFileUpTo(source, audioSizeLimit + 1, bytes)) return errRead;
    if (bytes.size() > audioSizeLimit) return errSize;
    error e = readWAV(bytes.data(), bytes.size(), track);
    // The file's bytes go before the chain runs: its peak is the chain's own.
    std::vector<uint8_t>().swap(bytes);
    if (e) return e;
  } else {
    return errFormat;
  }

  if (stopped(stop)) return errStopped;
  channelSet mastered = master(track.channels, track.format.rate, progress, stop);
  track.channels = channelSet();
  if (stopped(stop)) return errStopped;

  progress(98, stageSaving);
  if (error e = saveWAV(source, mastered, track.format, output, stop)) {
    output.clear();
    if (e.is(errStopped)) return errStopped;
    return joinErrors({errSave, e});
  }
  progress(100, stageSaving);
  return {};
}

error processAudio(const std::string& source, const progressCallback& progress, std::string& output,
                   const cancelToken* stop) {
  output.clear();
  // Running out of memory fails this track alone; the batch goes on.
  try {
    return runPipeline(source, progress, output, stop);
  } catch (const std::bad_alloc&) {
    output.clear();
    return errMemory;
  }
}

}  // namespace kavrimot
