#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/read_loop.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {

const error errSystem = error::kind("system");

static error lastError() { return wrapCode(errSystem, GetLastError()); }

static error invalidName() { return wrapCode(errSystem, ERROR_INVALID_NAME); }

// The wide extended-length path handed to every file function.
static std::optional<std::wstring> widePath(const std::string& path) { return wide(longPath(path)); }

std::string longPath(const std::string& path) {
  auto w = wide(path);
  if (!w || w->empty()) return extendedLengthForm(path);
  if (path.rfind("\\\\?\\", 0) == 0) return path;
  DWORD need = GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
  if (need == 0) return extendedLengthForm(path);
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(w->c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return extendedLengthForm(path);
  full.resize(got);
  return extendedLengthForm(narrow(full.c_str()));
}

error statFile(const std::string& path, fileInfo& info) {
  auto w = widePath(path);
  if (!w) return invalidName();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data)) return lastError();
  info.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return {};
}

error readFileUpTo(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  auto w = widePath(path);
  if (!w) return invalidName();
  handleOwner file(CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return lastError();
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size.QuadPart), maxBytes)));
  return readUpTo(maxBytes, out, [&file](uint8_t* target, size_t want, size_t& got) -> error {
    DWORD done = 0;
    if (!ReadFile(file.get(), target, static_cast<DWORD>(want), &done, nullptr)) return lastError();
    got = done;
    return {};
  });
}

outputFile::outputFile(outputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

outputFile& outputFile::operator=(outputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

outputFile::~outputFile() { close(); }

bool outputFile::isOpen() const { return handle_ != nullptr; }

error outputFile::createUnique(const std::string& folder, const std::string& prefix,
                               const std::string& suffix, outputFile& file, std::string& path) {
  error last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(secureRandom64() % 10000000000000000000ull) + suffix;
    const std::string candidate = joinPath(folder, name);
    auto w = widePath(candidate);
    if (!w) return invalidName();
    HANDLE h = CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file = outputFile();
      file.handle_ = h;
      path = candidate;
      return {};
    }
    const DWORD code = GetLastError();
    last = wrapCode(errSystem, code);
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  return last;
}

error outputFile::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes, chunk, &done, nullptr)) return lastError();
    bytes += done;
    size -= done;
  }
  return {};
}

error outputFile::flush() {
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return lastError();
  return {};
}

error outputFile::close() {
  if (!handle_) return {};
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (!CloseHandle(h)) return lastError();
  return {};
}

error moveNoReplace(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  auto wf = widePath(from);
  auto wt = widePath(to);
  if (!wf || !wt) return invalidName();
  if (MoveFileExW(wf->c_str(), wt->c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD code = GetLastError();
  exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
  return wrapCode(errSystem, code);
}

void removeFile(const std::string& path) {
  if (auto w = widePath(path)) DeleteFileW(w->c_str());
}

}  // namespace kavrimot::platform
