#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/dll.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"
#include "platform/worker.h"

namespace kavrimot::platform {
namespace {

error lastError() { return wrapCode(errSystem, GetLastError()); }

// The attribute list that names the handles a child inherits.
class handleList {
 public:
  explicit handleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~handleList() {
    if (ready_) DeleteProcThreadAttributeList(list());
  }
  handleList(const handleList&) = delete;
  handleList& operator=(const handleList&) = delete;

  error build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return lastError();
    ready_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return lastError();
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<unsigned char[]> storage_;
  bool ready_ = false;
};

// The job a worker runs in: it ends with the last handle on it (this
// process's, also when this process dies), holds one process, bounds its
// committed memory, and keeps it from other processes' windows, the
// clipboard, global atoms and the desktop's settings.
error makeJob(handleOwner& job) {
  job.reset(CreateJobObjectW(nullptr, nullptr));
  if (!job) return lastError();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                                            JOB_OBJECT_LIMIT_JOB_MEMORY |
                                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  limits.BasicLimitInformation.ActiveProcessLimit = 1;
  limits.JobMemoryLimit = static_cast<SIZE_T>(workerMemoryLimit);
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return lastError();
  JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
  ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                           JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                           JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                           JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
  if (!SetInformationJobObject(job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui)) return lastError();
  return {};
}

// A pipe whose reading end this process waits on with a deadline (an
// overlapped named pipe) and whose writing end the worker inherits. The name
// is new each time and the pipe takes one client, which this process connects
// itself before the worker exists.
error makePipe(handleOwner& reading, handleOwner& writing) {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const std::wstring name = L"\\\\.\\pipe\\kavrimot-decode-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++) + L"-" + std::to_wstring(now.QuadPart);
  constexpr DWORD bufferSize = 4 << 20;
  reading.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 bufferSize, bufferSize, 0, nullptr));
  if (!reading) return lastError();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  writing.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!writing) return lastError();
  return {};
}

// A copy of this process's token at low integrity, for a worker that then
// cannot write to anything of medium integrity (the user's files and
// registry) or send messages to the user's windows. Null where the system
// grants none; the worker then runs with the program's own token, inside
// its job all the same.
HANDLE lowIntegrityToken() {
  // advapi32's functions, looked up by name like every Win32 function
  // beyond kernel32's.
  static auto* openToken = systemFunction<decltype(OpenProcessToken)>(L"advapi32.dll", "OpenProcessToken");
  static auto* duplicate = systemFunction<decltype(DuplicateTokenEx)>(L"advapi32.dll", "DuplicateTokenEx");
  static auto* makeSid =
      systemFunction<decltype(AllocateAndInitializeSid)>(L"advapi32.dll", "AllocateAndInitializeSid");
  static auto* freeSid = systemFunction<decltype(FreeSid)>(L"advapi32.dll", "FreeSid");
  static auto* sidLength = systemFunction<decltype(GetLengthSid)>(L"advapi32.dll", "GetLengthSid");
  static auto* setInformation = systemFunction<decltype(SetTokenInformation)>(L"advapi32.dll", "SetTokenInformation");
  if (!openToken || !duplicate || !makeSid || !freeSid || !sidLength || !setInformation) return nullptr;
  handleOwner own;
  if (!openToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, own.put())) return nullptr;
  handleOwner copy;
  if (!duplicate(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, copy.put()))
    return nullptr;
  SID_IDENTIFIER_AUTHORITY label = SECURITY_MANDATORY_LABEL_AUTHORITY;
  PSID low = nullptr;
  if (!makeSid(&label, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low)) return nullptr;
  TOKEN_MANDATORY_LABEL level{};
  level.Label.Attributes = SE_GROUP_INTEGRITY;
  level.Label.Sid = low;
  const bool set = setInformation(copy.get(), TokenIntegrityLevel, &level, sizeof level + sidLength(low));
  freeSid(low);
  return set ? copy.release() : nullptr;
}

}  // namespace

struct workerProcess::windowsState {
  handleOwner job;
  handleOwner process;
  handleOwner output;
  handleOwner event;
  OVERLAPPED overlapped{};
  bool pending = false;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);
  size_t have = 0, at = 0;
};

inputFile::~inputFile() { close(); }

void inputFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

error inputFile::open(const std::string& path, inputFile& out) {
  out.close();
  const auto name = wide(longPath(path));
  if (!name) return wrapCode(errSystem, ERROR_INVALID_NAME);
  HANDLE h = CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  out.handle_ = reinterpret_cast<intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return wrapCode(errSystem, ERROR_INVALID_HANDLE);
  out.size_ = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return {};
}

workerProcess::~workerProcess() { end(); }

error workerProcess::start(const std::string& program, const std::vector<std::string>& args, const inputFile& input,
                           workerProcess& out) {
  out.end();
  if (input.handle_ == -1) return wrapCode(errSystem, ERROR_INVALID_HANDLE);
  auto state = std::make_unique<windowsState>();
  handleOwner writing;
  if (error e = makePipe(state->output, writing)) return e;
  state->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->event) return lastError();
  state->overlapped.hEvent = state->event.get();

  // The worker's own copies of the input and of the null device, the only
  // handles it inherits with the pipe's writing end.
  handleOwner source;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(input.handle_), GetCurrentProcess(), source.put(),
                       0, TRUE, DUPLICATE_SAME_ACCESS))
    return lastError();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  handleOwner null(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
  if (!null) return lastError();

  if (error e = makeJob(state->job)) return e;

  const auto application = wide(program);
  auto line = wide(commandLine(program, args));
  if (!application || !line) return wrapCode(errSystem, ERROR_INVALID_NAME);
  handleList handles({source.get(), writing.get(), null.get()});
  if (error e = handles.build()) return e;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = source.get();
  startup.StartupInfo.hStdOutput = writing.get();
  startup.StartupInfo.hStdError = null.get();
  startup.lpAttributeList = handles.list();
  PROCESS_INFORMATION info{};
  // Suspended until it is in its job: it never runs outside it.
  constexpr DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  static auto* createAsUser = systemFunction<decltype(CreateProcessAsUserW)>(L"advapi32.dll", "CreateProcessAsUserW");
  handleOwner token(createAsUser ? lowIntegrityToken() : nullptr);
  const bool lowered = token && createAsUser(token.get(), application->c_str(), line->data(), nullptr,
                                                     nullptr, TRUE, flags, nullptr, nullptr, &startup.StartupInfo,
                                                     &info);
  if (!lowered && !CreateProcessW(application->c_str(), line->data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                  &startup.StartupInfo, &info))
    return lastError();
  handleOwner thread(info.hThread);
  state->process.reset(info.hProcess);
  if (!AssignProcessToJobObject(state->job.get(), state->process.get())) {
    const error e = lastError();
    TerminateProcess(state->process.get(), 1);
    WaitForSingleObject(state->process.get(), INFINITE);
    return e;
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const error e = lastError();
    TerminateProcess(state->process.get(), 1);
    WaitForSingleObject(state->process.get(), INFINITE);
    return e;
  }
  out.state_ = state.release();
  return {};
}

error workerProcess::read(uint8_t* to, size_t size, uint32_t waitMs, size_t& got, bool& ended) {
  got = 0;
  ended = false;
  windowsState* s = state_;
  if (!s) {
    ended = true;
    return {};
  }
  if (s->at == s->have) {
    if (!s->pending) {
      ResetEvent(s->event.get());
      s->at = s->have = 0;
      if (!ReadFile(s->output.get(), s->buffer.data(), static_cast<DWORD>(s->buffer.size()), nullptr,
                    &s->overlapped)) {
        const DWORD why = GetLastError();
        if (why == ERROR_BROKEN_PIPE) {
          ended = true;
          return {};
        }
        if (why != ERROR_IO_PENDING) return wrapCode(errSystem, why);
      }
      s->pending = true;
    }
    if (WaitForSingleObject(s->event.get(), waitMs) != WAIT_OBJECT_0) return {};
    DWORD n = 0;
    s->pending = false;
    if (!GetOverlappedResult(s->output.get(), &s->overlapped, &n, FALSE)) {
      const DWORD why = GetLastError();
      if (why == ERROR_BROKEN_PIPE) {
        ended = true;
        return {};
      }
      return wrapCode(errSystem, why);
    }
    s->have = n;
  }
  got = std::min(size, s->have - s->at);
  std::memcpy(to, s->buffer.data() + s->at, got);
  s->at += got;
  return {};
}

void workerProcess::end() {
  windowsState* s = state_;
  if (!s) return;
  state_ = nullptr;
  if (s->process) {
    TerminateProcess(s->process.get(), 1);
    WaitForSingleObject(s->process.get(), 10000);
  }
  if (s->pending) {
    CancelIoEx(s->output.get(), &s->overlapped);
    DWORD n = 0;
    GetOverlappedResult(s->output.get(), &s->overlapped, &n, TRUE);
  }
  delete s;  // the job's handle last: it ends whatever is left in it
}

bool workerProcess::running() const {
  return state_ && state_->process && WaitForSingleObject(state_->process.get(), 0) == WAIT_TIMEOUT;
}

error workerStart(workerInput& input) {
  // A fault ends the worker at once, without a dialog or a debugger (Wine
  // would otherwise start its debugger, which the job does not allow, and
  // leave the worker waiting for it until the program's deadline).
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* fault) -> LONG {
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
  });
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  LARGE_INTEGER size{};
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size))
    return wrapCode(errSystem, ERROR_INVALID_HANDLE);
  input.handle = reinterpret_cast<intptr_t>(h);
  input.size = static_cast<uint64_t>(size.QuadPart);
  return {};
}

size_t workerReadAt(const workerInput& input, uint64_t offset, uint8_t* to, size_t size) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(input.handle), to + done, want, &n, &at) || n == 0) break;
    done += n;
  }
  return done;
}

bool workerWrite(const void* data, size_t size) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    if (!WriteFile(h, p, want, &n, nullptr) || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

}  // namespace kavrimot::platform

// The worker's system-call filter is Linux's; the job object and the token
// confine a Windows worker.
namespace kavrimot::platform {
error confineWorker() { return {}; }
}  // namespace kavrimot::platform
