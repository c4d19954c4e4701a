/*
 * Finds the running program's path through the Linux /proc link.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/files.h"
#include "platform/process.h"

namespace kavrimot::platform {

error executablePath(std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return wrapCode(errSystem, static_cast<uint32_t>(errno));
  // readlink cuts a long path without an error, so a full buffer counts as too long.
  if (static_cast<size_t>(n) >= sizeof buffer) return wrapCode(errSystem, ENAMETOOLONG);
  path.assign(buffer, static_cast<size_t>(n));
  return {};
}

}  // namespace kavrimot::platform
