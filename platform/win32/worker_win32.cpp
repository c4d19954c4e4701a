#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/attributes.h"
#include "platform/win32/dll.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"
#include "platform/worker.h"

namespace kavrimot::platform {
namespace {

error lastError() { return wrapCode(errSystem, GetLastError()); }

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

// The channel the worker's output comes through: a ring of shared memory
// that the worker writes and this process reads, with two counts of bytes
// ever written and ever taken, and an event for each side. Four minutes of
// stereo floats (85 MB) take about a second through one of Wine's pipes,
// and a tenth of that through shared memory.
struct channelHeader {
  std::atomic<uint64_t> written;  // by the worker
  char pad1[56];
  std::atomic<uint64_t> taken;  // by the program
  char pad2[56];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
constexpr size_t ringBytes = 8u << 20;
constexpr size_t channelBytes = sizeof(channelHeader) + ringBytes;

struct mappedView {
  static void* none() { return nullptr; }
  static bool valid(void* p) { return p != nullptr; }
  static void release(void* p) { UnmapViewOfFile(p); }
  using type = void*;
};
using viewOwner = scoped<mappedView>;

channelHeader* headerOf(const viewOwner& view) { return static_cast<channelHeader*>(view.get()); }
uint8_t* ringOf(const viewOwner& view) { return static_cast<uint8_t*>(view.get()) + sizeof(channelHeader); }

error mapChannel(HANDLE section, viewOwner& view) {
  view.reset(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, channelBytes));
  return view ? error() : lastError();
}

// A copy of handle that the worker inherits, with only the access it needs
// (0: the access handle has).
error inheritable(HANDLE handle, DWORD access, handleOwner& out) {
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), out.put(), access, TRUE,
                       access ? 0 : DUPLICATE_SAME_ACCESS))
    return lastError();
  return {};
}

// The worker's channel handles as its one argument beyond the mode's:
// decimal values joined by commas.
std::string channelArgument(const std::vector<HANDLE>& handles) {
  std::string text;
  for (HANDLE h : handles) {
    if (!text.empty()) text += ',';
    text += std::to_string(reinterpret_cast<uintptr_t>(h));
  }
  return text;
}

bool parseChannelArgument(const std::string& text, std::vector<HANDLE>& handles) {
  handles.clear();
  for (size_t at = 0; at <= text.size();) {
    const size_t comma = std::min(text.find(',', at), text.size());
    uint64_t value = 0;
    if (!parseWaitHandle(text.substr(at, comma - at), value)) return false;
    handles.push_back(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)));
    at = comma + 1;
  }
  return handles.size() == 4;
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
  handleOwner section;
  handleOwner filled;   // set by the worker after it wrote
  handleOwner drained;  // set by this process after it took
  viewOwner view;
  uint64_t taken = 0;  // this process's own count; the shared one is only told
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
  state->section.reset(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(channelBytes), nullptr));
  if (!state->section) return lastError();
  if (error e = mapChannel(state->section.get(), state->view)) return e;
  state->filled.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  state->drained.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!state->filled || !state->drained) return lastError();

  // The worker's own copies of the input, the channel, this process (which
  // it waits on, to end with it) and the null device: the only handles it
  // inherits.
  handleOwner source, section, filled, drained, self;
  if (error e = inheritable(reinterpret_cast<HANDLE>(input.handle_), 0, source)) return e;
  if (error e = inheritable(state->section.get(), FILE_MAP_READ | FILE_MAP_WRITE, section)) return e;
  if (error e = inheritable(state->filled.get(), EVENT_MODIFY_STATE, filled)) return e;
  if (error e = inheritable(state->drained.get(), SYNCHRONIZE, drained)) return e;
  if (error e = inheritable(GetCurrentProcess(), SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, self)) return e;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  handleOwner null(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
  if (!null) return lastError();

  if (error e = makeJob(state->job)) return e;

  std::vector<std::string> workerArgs = args;
  workerArgs.push_back(channelArgument({section.get(), filled.get(), drained.get(), self.get()}));
  const auto application = wide(program);
  auto line = wide(commandLine(program, workerArgs));
  if (!application || !line) return wrapCode(errSystem, ERROR_INVALID_NAME);
  startAttributes attributes({source.get(), section.get(), filled.get(), drained.get(), self.get(), null.get()},
                             state->job.get());
  if (error e = attributes.build()) return e;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = source.get();
  startup.StartupInfo.hStdOutput = null.get();
  startup.StartupInfo.hStdError = null.get();
  startup.lpAttributeList = attributes.list();
  PROCESS_INFORMATION info{};
  // Created in its job where the system can; elsewhere suspended until it
  // is in it. Either way it never runs outside it.
  const bool inJob = attributes.startsInJob();
  const DWORD flags = (inJob ? 0 : CREATE_SUSPENDED) | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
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
  if (!inJob) {
    const auto abandon = [&] {
      const error e = lastError();
      TerminateProcess(state->process.get(), 1);
      WaitForSingleObject(state->process.get(), INFINITE);
      return e;
    };
    if (!AssignProcessToJobObject(state->job.get(), state->process.get())) return abandon();
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return abandon();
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
  channelHeader& header = *headerOf(s->view);
  for (int look = 0; look < 2; ++look) {
    // Whether it exited first: what it wrote before it did is then in.
    const bool exited = WaitForSingleObject(s->process.get(), 0) == WAIT_OBJECT_0;
    const uint64_t written = header.written.load(std::memory_order_acquire);
    // The worker's count is believed only where it makes sense.
    if (written < s->taken || written - s->taken > ringBytes) return wrapCode(errSystem, ERROR_INVALID_DATA);
    if (written > s->taken) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, written - s->taken));
      const size_t at = static_cast<size_t>(s->taken % ringBytes);
      const size_t first = std::min(n, ringBytes - at);
      std::memcpy(to, ringOf(s->view) + at, first);
      std::memcpy(to + first, ringOf(s->view), n - first);
      s->taken += n;
      header.taken.store(s->taken, std::memory_order_release);
      SetEvent(s->drained.get());
      got = n;
      return {};
    }
    if (exited) {
      ended = true;
      return {};
    }
    if (look == 1) return {};
    const HANDLE waits[] = {s->filled.get(), s->process.get()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, waitMs);
    if (woke == WAIT_TIMEOUT) return {};
    if (woke == WAIT_FAILED) return lastError();
  }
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
  delete s;  // the job's handle last: it ends whatever is left in it
}

bool workerProcess::running() const {
  return state_ && state_->process && WaitForSingleObject(state_->process.get(), 0) == WAIT_TIMEOUT;
}

namespace {

// The worker's end of its channel.
struct workerChannel {
  viewOwner view;
  HANDLE filled = nullptr;
  HANDLE drained = nullptr;
  HANDLE program = nullptr;
  uint64_t written = 0;
};
workerChannel channel;

// Ends the worker as soon as its program has ended, whatever way: a killed
// program's job does not end its processes on every system.
DWORD WINAPI endWithProgram(void* program) {
  if (WaitForSingleObject(program, INFINITE) == WAIT_OBJECT_0) TerminateProcess(GetCurrentProcess(), 1);
  return 0;
}

}  // namespace

error workerStart(const std::vector<std::string>& args, workerInput& input) {
  // A fault ends the worker at once, without a dialog or a debugger (Wine
  // would otherwise start its debugger, which the job does not allow, and
  // leave the worker waiting for it until the program's deadline).
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* fault) -> LONG {
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
  });
  std::vector<HANDLE> handles;
  if (args.size() != 1 || !parseChannelArgument(args[0], handles))
    return wrapCode(errSystem, ERROR_INVALID_PARAMETER);
  channel.filled = handles[1];
  channel.drained = handles[2];
  channel.program = handles[3];
  if (GetProcessId(channel.program) == 0) return lastError();
  if (error e = mapChannel(handles[0], channel.view)) return e;
  handleOwner watch(CreateThread(nullptr, 64 << 10, endWithProgram, channel.program,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!watch) return lastError();

  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  LARGE_INTEGER size{};
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size))
    return wrapCode(errSystem, ERROR_INVALID_HANDLE);
  input.handle = reinterpret_cast<intptr_t>(h);
  input.size = static_cast<uint64_t>(size.QuadPart);
  input.inWorker = true;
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
  if (!channel.view) return false;
  channelHeader& header = *headerOf(channel.view);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const uint64_t used = channel.written - header.taken.load(std::memory_order_acquire);
    if (used > ringBytes) return false;
    if (used == ringBytes) {
      const HANDLE waits[] = {channel.drained, channel.program};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
      continue;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, ringBytes - used));
    const size_t at = static_cast<size_t>(channel.written % ringBytes);
    const size_t first = std::min(n, ringBytes - at);
    std::memcpy(ringOf(channel.view) + at, p, first);
    std::memcpy(ringOf(channel.view), p + first, n - first);
    channel.written += n;
    header.written.store(channel.written, std::memory_order_release);
    if (!SetEvent(channel.filled)) return false;
    p += n;
    size -= n;
  }
  return true;
}

// The worker's system-call filter is Linux's; the job object and the token
// confine a Windows worker.
error confineWorker(const workerInput&) { return {}; }

}  // namespace kavrimot::platform
