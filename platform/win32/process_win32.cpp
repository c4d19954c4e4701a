/*
 * Finds the running executable's own path and starts child processes through CreateProcessW. Names
 * pass through wide on the way in and narrow on the way out, and a failed Windows call becomes an
 * error built from GetLastError.
 */
#include <windows.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/attributes.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {
namespace {

error lastError() { return wrapCode(errSystem, GetLastError()); }

}  // namespace

error executablePath(std::string& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return lastError();
    // A result that fills the buffer means the path was cut off, so the buffer doubles from 260
    // through 520, 1040 and so on; one still cut at 33280 is an error.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() >= 32768) return wrapCode(errSystem, ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
  path = narrow(buffer.c_str());
  return {};
}

error startProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workingFolder, void* inherit, void** process) {
  const auto application = wide(program);
  const auto folder = wide(workingFolder);
  auto line = wide(commandLine(program, args));
  if (!application || !folder || !line) return wrapCode(errSystem, ERROR_INVALID_NAME);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startAttributes handles({static_cast<HANDLE>(inherit)});
  DWORD flags = 0;
  if (inherit) {
    if (error e = handles.build()) return e;
    startup.lpAttributeList = handles.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so line is a mutable copy.
  if (!CreateProcessW(application->c_str(), line->data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags, nullptr,
                      folder->empty() ? nullptr : folder->c_str(), &startup.StartupInfo, &info))
    return lastError();
  // Both returned handles are owned here: the thread's closes on return, the process's too unless
  // the caller asked for it.
  handleOwner thread(info.hThread);
  handleOwner child(info.hProcess);
  if (process) *process = child.release();
  return {};
}

}  // namespace kavrimot::platform
