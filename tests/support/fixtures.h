// Test fixtures: temporary folders, WAV images built byte by byte, files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dsp/types.h"

namespace kavrimot::test {

// A fresh folder removed with everything in it at the end of the test.
class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A UTF-8 path inside the folder.
  std::string file(const std::string& name) const;
  // Names of the folder's entries, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

std::filesystem::path fromUTF8(const std::string& path);
std::string toUTF8(const std::filesystem::path& path);

#ifdef KAVRIMOT_DECODE_FIXTURES
// A file of the decoder tests' sources, which the build makes with
// scripts/make-decode-fixtures.sh, as a path in the platform's own form.
// Only the portable test program is given their folder.
inline std::string decodeFixture(const std::string& name) {
  std::string path = std::string(KAVRIMOT_DECODE_FIXTURES) + "/" + name;
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}
#endif

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);

void append16(std::vector<uint8_t>& v, uint32_t x);
void append32(std::vector<uint8_t>& v, uint32_t x);

// The 16-byte body of a plain "fmt " chunk.
std::vector<uint8_t> fmtBody(int code, int channels, int rate, int bits, int align = -1);

// "RIFF" size "WAVE" followed by the given chunks (id, body); a pad byte
// follows each odd-sized body unless pad is false.
struct chunk {
  std::string id;
  std::vector<uint8_t> body;
  int64_t declaredSize = -1;  // a size field other than the body's length
};
std::vector<uint8_t> riff(const std::vector<chunk>& chunks, bool pad = true);

// A complete WAV: interleaved samples as integers of the given width, or
// float bits for format 3.
std::vector<uint8_t> pcmWav(int channels, int rate, int bits, const std::vector<int32_t>& interleaved);
std::vector<uint8_t> floatWav(int channels, int rate, const std::vector<float>& interleaved);

// The largest |sample| over every channel.
float largest(const channelSet& x);

// Runs a program with arguments (no shell), standard output into out.
// Returns the exit status.
// With unprivileged set and the test running as root, the program runs as
// the user "nobody", for whom permission bits count.
int runProgram(const std::string& program, const std::vector<std::string>& args, std::string& out,
               const std::vector<std::pair<std::string, std::string>>& env = {}, bool unprivileged = false);

}  // namespace kavrimot::test
