/*
 * Takes paths apart and joins them as plain text, without asking the file system. folderOf and
 * baseName both cut at the last separator, and isSeparator decides what counts as one on each
 * platform. A path ending in a separator therefore has an empty base name.
 */
#include "platform/files.h"

namespace kavrimot::platform {

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

size_t nameUnits(char32_t codePoint, size_t utf8Bytes) {
#ifdef _WIN32
  (void)utf8Bytes;
  // UTF-16 needs a surrogate pair above 0xFFFF: U+1F600 counts 2 here, but 4 as UTF-8 bytes.
  return codePoint > 0xFFFF ? 2 : 1;
#else
  (void)codePoint;
  return utf8Bytes;
#endif
}

static size_t lastSeparator(const std::string& path) {
  // The index runs one ahead, so the unsigned counter stops at 0 without wrapping.
  for (size_t i = path.size(); i > 0; --i)
    if (isSeparator(path[i - 1])) return i - 1;
  return std::string::npos;
}

std::string folderOf(const std::string& path) {
  const size_t sep = lastSeparator(path);
  if (sep == std::string::npos) return "";
  if (sep == 0) return path.substr(0, 1);  // the root
#ifdef _WIN32
  if (sep == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
#endif
  return path.substr(0, sep);
}

std::string baseName(const std::string& path) {
  const size_t sep = lastSeparator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (isSeparator(folder.back())) return folder + name;
#ifdef _WIN32
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

std::string extendedLengthForm(const std::string& path) {
  // This test must come first, as an extended path also starts with the two backslashes of a
  // network path.
  if (path.rfind("\\\\?\\", 0) == 0) return path;
  if (path.rfind("\\\\", 0) == 0) return "\\\\?\\UNC\\" + path.substr(2);
  return "\\\\?\\" + path;
}

}  // namespace kavrimot::platform
