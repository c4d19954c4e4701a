/*
 * Works on Windows paths purely as text, without asking the file system. A path is seen as a root
 * followed by elements: cleaning rebuilds it from those two, while the sibling check cuts off the
 * last elements and compares what remains. That check does not clean its arguments, so a folder
 * that may hold ".." or a trailing separator has to be cleaned first.
 */
#include "update/paths.h"

#include <vector>

#include "base/text.h"

namespace kavrimot::update {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

size_t lastSeparator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (separator(path[i - 1])) return i - 1;
  return std::string::npos;
}

bool driveRooted(const std::string& path) {
  // A path under three characters leaves d at 0, which fails the letter test, so path[1] and
  // path[2] are not read.
  const char d = path.size() >= 3 ? path[0] : 0;
  return ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) && path[1] == ':' && separator(path[2]);
}

// The part that ".." never climbs above: "C:\", "\\server\share\" or the
// extended-length form's prefix and drive.
size_t rootLength(const std::string& path) {
  if (driveRooted(path)) return 3;
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    size_t pos = 2;
    // "\\?\C:\" keeps the drive in its root; "\\server\share\" its share.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && separator(path[3])) {
      pos = 4;
      if (driveRooted(path.substr(4))) return 7;
    }
    // For "\\server\share\dir" pos moves from 2 to 9 and then to 15, so the root keeps its
    // trailing separator. A path that ends early is all root.
    for (int elements = 0; elements < 2 && pos < path.size(); ++elements) {
      while (pos < path.size() && !separator(path[pos])) ++pos;
      if (pos < path.size()) ++pos;
    }
    return pos;
  }
  return path.size() >= 1 && separator(path[0]) ? 1 : 0;
}

// For comparing folders: one separator, ASCII letters in one case.
std::string comparable(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return lowerASCII(std::move(path));
}

}  // namespace

bool isAbsoluteWindowsPath(const std::string& path) {
  return driveRooted(path) || (path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]));
}

std::string cleanWindowsPath(const std::string& path) {
  const size_t rootEnd = rootLength(path);
  std::string root = path.substr(0, rootEnd);
  for (char& c : root)
    if (c == '/') c = '\\';
  std::vector<std::string> elements;
  size_t pos = rootEnd;
  // After a trailing separator or a bare root pos equals the size; substr then gives an empty
  // element, which is skipped.
  while (pos <= path.size()) {
    size_t end = pos;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::string element = path.substr(pos, end - pos);
    if (element == "..") {
      // "C:\a\..\..\b" becomes "C:\b": the first ".." removes a, the second finds no element left
      // and is dropped because there is a root.
      if (!elements.empty() && elements.back() != "..")
        elements.pop_back();
      else if (root.empty())
        elements.push_back(element);  // a relative path keeps what it cannot resolve
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    pos = end + 1;
  }
  std::string out = root;
  for (size_t i = 0; i < elements.size(); ++i) out += (i ? "\\" : "") + elements[i];
  if (out.empty()) return ".";
  return out;
}

std::string parentOf(const std::string& path) {
  const size_t sep = lastSeparator(path);
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

std::string lastElement(const std::string& path) {
  const size_t sep = lastSeparator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string inFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && separator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

bool updateSibling(const std::string& executable, const std::string& folder) {
  if (!isAbsoluteWindowsPath(executable) || !isAbsoluteWindowsPath(folder)) return false;
  const std::string name = lastElement(executable);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || lowerASCII(name.substr(dot)) != ".exe") return false;
  // Both parents are cut the same way, so a program directly under "C:\" compares as "C:" on both
  // sides.
  if (comparable(parentOf(executable)) != comparable(parentOf(folder))) return false;
  // A backward search from position 0 can match only there, which makes this a starts-with test.
  return lastElement(folder).rfind(stagingPrefix, 0) == 0;
}

}  // namespace kavrimot::update
