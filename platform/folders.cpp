/*
 * Creates missing folders from the top down and picks the configuration folder from the
 * environment. makeFolders calls itself on the parent first, so each level is made only once the
 * one above exists. Trailing separators go first, since folderOf would otherwise return the same
 * folder.
 */
#include "platform/folders.h"

#include "platform/files.h"
#include "platform/folders_os.h"

namespace kavrimot::platform {

static std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && isSeparator(path.back())) {
#ifdef _WIN32
    if (path.size() == 3 && path[1] == ':') break;  // "C:\"
#endif
    path.pop_back();
  }
  return path;
}

error makeFolders(const std::string& given) {
  const std::string path = withoutTrailingSeparators(given);
  if (path.empty() || isFolder(path)) return {};
  const std::string parent = folderOf(path);
  // A root is its own folderOf, so the size test ends the recursion there.
  if (!parent.empty() && parent.size() < path.size())
    if (error e = makeFolders(parent)) return e;
  if (error e = makeOneFolder(path)) {
    if (isFolder(path)) return {};  // made meanwhile by someone else
    return e;
  }
  return {};
}

std::optional<std::string> configDirectory() {
#ifdef _WIN32
  return environmentValue("APPDATA");
#else
  // A relative XDG_CONFIG_HOME is to be ignored, as the base directory
  // convention says.
  if (auto xdg = environmentValue("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') return xdg;
  if (auto home = environmentValue("HOME")) return joinPath(*home, ".config");
  return std::nullopt;
#endif
}

}  // namespace kavrimot::platform
