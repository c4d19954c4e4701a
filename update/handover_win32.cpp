#include <windows.h>

#include <atomic>
#include <mutex>

#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"
#include "update/handover.h"
#include "update/paths.h"

namespace kavrimot::update {
namespace {

std::wstring signalName(DWORD updaterId) {
  return L"Local\\kavrimot-mastering-started-" + std::to_wstring(updaterId);
}

// A path as the system may spell it: without the extended-length prefix,
// one kind of separator, no dot elements, ASCII letters in one case.
std::string comparablePath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  if (path.rfind("\\\\?\\UNC\\", 0) == 0)
    path = "\\\\" + path.substr(8);
  else if (path.rfind("\\\\?\\", 0) == 0)
    path = path.substr(4);
  return lowerASCII(cleanWindowsPath(path));
}

bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const auto w = platform::wide(platform::longPath(path));
  if (!w) return false;
  platform::handleOwner file(CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && GetFileInformationByHandle(file.get(), &info);
}

bool samePath(const std::string& a, const std::string& b) {
  if (comparablePath(a) == comparablePath(b)) return true;
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return fileIdentity(a, x) && fileIdentity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

std::mutex signalMu;
HANDLE startedSignal = nullptr;  // the updater's, in the new version

}  // namespace

error startWithHandOver(const std::string& program, std::vector<std::string> args, void** child) {
  platform::handleOwner self(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, GetCurrentProcessId()));
  if (!self) return wrapCode(platform::errSystem, GetLastError());
  args.push_back(std::to_string(reinterpret_cast<uintptr_t>(self.get())));
  return platform::startProcess(program, args, platform::folderOf(program), self.get(), child);
}

void* handOverProcess(const std::string& text, const std::string& expectedImage) {
  uint64_t value = 0;
  if (!platform::parseWaitHandle(text, value)) return nullptr;
  const HANDLE process = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  // Only a process handle has an id and an image; this process's own would
  // never end while it waits.
  const DWORD id = GetProcessId(process);
  if (id == 0 || id == GetCurrentProcessId()) return nullptr;
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return nullptr;
  image.resize(size);
  if (!samePath(platform::narrow(image.c_str()), expectedImage)) return nullptr;
  return process;
}

bool waitAndClose(void* process) {
  platform::handleOwner owned(static_cast<HANDLE>(process));
  return owned && WaitForSingleObject(owned.get(), platform::handOverWaitMs) == WAIT_OBJECT_0;
}

void* createStartedSignal() { return CreateEventW(nullptr, TRUE, FALSE, signalName(GetCurrentProcessId()).c_str()); }

bool waitForStarted(void* signal, void* child) {
  const HANDLE both[2] = {static_cast<HANDLE>(signal), static_cast<HANDLE>(child)};
  const DWORD got = WaitForMultipleObjects(2, both, FALSE, platform::handOverWaitMs);
  if (got == WAIT_OBJECT_0) return true;
  // Exited, crashed or silent: it is ended, and waited for, so that its
  // executable can be replaced again.
  TerminateProcess(both[1], 1);
  WaitForSingleObject(both[1], platform::handOverWaitMs);
  return false;
}

void expectStartedReport(void* updaterProcess) {
  const DWORD id = GetProcessId(static_cast<HANDLE>(updaterProcess));
  if (id == 0) return;
  const HANDLE signal = OpenEventW(EVENT_MODIFY_STATE, FALSE, signalName(id).c_str());
  if (!signal) return;  // an updater that does not wait for the report
  std::lock_guard<std::mutex> lock(signalMu);
  if (startedSignal) CloseHandle(startedSignal);
  startedSignal = signal;
}

void reportStarted() {
  std::lock_guard<std::mutex> lock(signalMu);
  if (!startedSignal) return;
  SetEvent(startedSignal);
  CloseHandle(startedSignal);
  startedSignal = nullptr;
}

}  // namespace kavrimot::update
