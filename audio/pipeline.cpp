#include "audio/pipeline.h"

#include <cstdio>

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

std::string fitStem(const std::string& stem, const std::string& suffix) {
  long budget = 255;
  for (size_t pos = 0; pos < suffix.size();) budget -= nextCodePoint(suffix, pos) > 0xFFFF ? 2 : 1;
  size_t pos = 0;
  while (pos < stem.size()) {
    size_t next = pos;
    const long cost = nextCodePoint(stem, next) > 0xFFFF ? 2 : 1;
    if (budget - cost < 0) break;
    budget -= cost;
    pos = next;
  }
  return stem.substr(0, pos);
}

error moveMaster(const std::string& temporary, const std::string& folder, const std::string& stem,
                 std::string& output) {
  for (int choice = 1; choice <= 9999; ++choice) {
    std::string suffix = masterSuffix;
    if (choice > 1) suffix = " (" + std::to_string(choice) + ")" + suffix;
    const std::string target = platform::joinPath(folder, fitStem(stem, suffix) + suffix);
    bool exists = false;
    const error e = platform::moveNoReplace(temporary, target, exists);
    if (!e) {
      output = target;
      return {};
    }
    if (!exists) return e;
  }
  return errSave;
}

namespace {

class fileWriter : public byteWriter {
 public:
  explicit fileWriter(platform::outputFile& file) : file_(file) {}
  error write(const uint8_t* data, size_t size) override { return file_.write(data, size); }

 private:
  platform::outputFile& file_;
};

// Deletes the temporary file on every way out unless it was moved away.
struct temporaryName {
  std::string path;
  ~temporaryName() {
    if (!path.empty()) platform::removeFile(path);
  }
};

}  // namespace

error saveWAV(const std::string& source, const channelSet& channels, const outputFormat& format,
              std::string& output) {
  const std::string folder = platform::folderOf(source);
  const std::string stem = stemOf(source);

  platform::outputFile file;
  temporaryName temporary;
  if (error e = platform::outputFile::createUnique(folder, ".kavrimot-", ".tmp", file, temporary.path)) return e;

  fileWriter writer(file);
  error written = writeWAV(writer, channels, format.rate, format.bits, format.format);
  error flushed;
  if (!written) flushed = file.flush();
  error closed = file.close();
  if (error e = joinErrors({written, flushed, closed})) return e;

  error moved = moveMaster(temporary.path, folder, stem, output);
  if (!moved) temporary.path.clear();  // it now has the master's name
  return moved;
}

error processAudio(const std::string& source, const progressCallback& progress, std::string& output) {
  output.clear();
  progress(0, stageReading);

  platform::fileInfo info;
  if (platform::statFile(source, info) || !info.regular) return errRead;
  if (info.size > audioSizeLimit) return errSize;

  const std::string extension = extensionOf(source);
  wavData track;
  if (extension == ".m4a" || extension == ".mp3") {
    progress(2, stageDecoding);
    if (error e = decodeAudio(source, track)) return e;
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

  channelSet mastered = master(track.channels, track.format.rate, progress);
  track.channels = channelSet();

  progress(98, stageSaving);
  if (error e = saveWAV(source, mastered, track.format, output)) return joinErrors({errSave, e});
  progress(100, stageSaving);
  return {};
}

}  // namespace kavrimot
