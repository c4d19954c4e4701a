// The HTTP client of the Windows program, over WinHTTP.
//
// WinHTTP's own time-outs are per phase, so a server that trickles a byte a
// second would hold a synchronous request for as long as it likes. The
// session is therefore asynchronous: the calling thread starts each step
// (send, headers, every read) and waits for WinHTTP's completion callback
// in short slices, checking the overall deadline and the cancel token
// between them. When either ends the request, the calling thread closes the
// request handle and returns at once; whatever WinHTTP still does on its own
// threads works on a transfer record that lives until the handle's last
// callback (HANDLE_CLOSING), never on the caller's memory.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/win32/dll.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"

namespace kavrimot {
namespace {

// The WinHTTP functions, looked up by name in the system's winhttp.dll.
struct winhttpApi {
  decltype(WinHttpOpen)* open = nullptr;
  decltype(WinHttpConnect)* connect = nullptr;
  decltype(WinHttpOpenRequest)* openRequest = nullptr;
  decltype(WinHttpSetOption)* setOption = nullptr;
  decltype(WinHttpSetTimeouts)* setTimeouts = nullptr;
  decltype(WinHttpSetStatusCallback)* setStatusCallback = nullptr;
  decltype(WinHttpSendRequest)* sendRequest = nullptr;
  decltype(WinHttpReceiveResponse)* receiveResponse = nullptr;
  decltype(WinHttpQueryHeaders)* queryHeaders = nullptr;
  decltype(WinHttpQueryDataAvailable)* queryDataAvailable = nullptr;
  decltype(WinHttpReadData)* readData = nullptr;
  decltype(WinHttpCloseHandle)* closeHandle = nullptr;

  bool complete() const {
    return open && connect && openRequest && setOption && setTimeouts && setStatusCallback && sendRequest &&
           receiveResponse && queryHeaders && queryDataAvailable && readData && closeHandle;
  }
};

const winhttpApi* winhttp() {
  static const winhttpApi api = [] {
    winhttpApi a;
    const wchar_t* dll = L"winhttp.dll";
    a.open = platform::systemFunction<decltype(WinHttpOpen)>(dll, "WinHttpOpen");
    a.connect = platform::systemFunction<decltype(WinHttpConnect)>(dll, "WinHttpConnect");
    a.openRequest = platform::systemFunction<decltype(WinHttpOpenRequest)>(dll, "WinHttpOpenRequest");
    a.setOption = platform::systemFunction<decltype(WinHttpSetOption)>(dll, "WinHttpSetOption");
    a.setTimeouts = platform::systemFunction<decltype(WinHttpSetTimeouts)>(dll, "WinHttpSetTimeouts");
    a.setStatusCallback =
        platform::systemFunction<decltype(WinHttpSetStatusCallback)>(dll, "WinHttpSetStatusCallback");
    a.sendRequest = platform::systemFunction<decltype(WinHttpSendRequest)>(dll, "WinHttpSendRequest");
    a.receiveResponse = platform::systemFunction<decltype(WinHttpReceiveResponse)>(dll, "WinHttpReceiveResponse");
    a.queryHeaders = platform::systemFunction<decltype(WinHttpQueryHeaders)>(dll, "WinHttpQueryHeaders");
    a.queryDataAvailable =
        platform::systemFunction<decltype(WinHttpQueryDataAvailable)>(dll, "WinHttpQueryDataAvailable");
    a.readData = platform::systemFunction<decltype(WinHttpReadData)>(dll, "WinHttpReadData");
    a.closeHandle = platform::systemFunction<decltype(WinHttpCloseHandle)>(dll, "WinHttpCloseHandle");
    return a;
  }();
  return api.complete() ? &api : nullptr;
}

struct internetHandle {
  using type = HINTERNET;
  static HINTERNET none() { return nullptr; }
  static bool valid(HINTERNET h) { return h != nullptr; }
  static void release(HINTERNET h) { winhttp()->closeHandle(h); }
};
using internetOwner = platform::scoped<internetHandle>;

error transportError(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT) return wrapCode(errHttpDeadline, code);
  return wrapCode(errHttpTransport, code);
}

error lastTransportError() { return transportError(GetLastError()); }

// What one request shares with WinHTTP's callbacks. It outlives the call
// when the call gives up early: the request handle's context holds it until
// HANDLE_CLOSING.
struct transfer {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;  // the step started last has completed
  DWORD failure = 0;  // its error code, 0 on success
  DWORD bytes = 0;    // bytes available or read

  std::string body;     // the request body, sent from here
  std::wstring headers;
  char buffer[16384];
};

// The context value WinHTTP hands back: one owning reference to the record.
using transferRef = std::shared_ptr<transfer>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* ref = reinterpret_cast<transferRef*>(context);
  if (!ref) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;  // the handle's last callback
    return;
  }
  transfer& t = **ref;
  std::lock_guard<std::mutex> lock(t.mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      t.failure = 0;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      t.failure = 0;
      t.bytes = info ? *static_cast<const DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      t.failure = 0;
      t.bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      t.failure = result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    }
    default:
      return;  // progress notices: nothing completed
  }
  t.done = true;
  t.changed.notify_all();
}

class winhttpClient final : public httpClient {
 public:
  explicit winhttpClient(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  error send(const httpRequest& request, int& status, const httpBodySink& sink) override;

 private:
  error openSession();

  std::chrono::milliseconds deadline_;
  std::mutex sessionMu_;
  internetOwner session_;
};

error winhttpClient::openSession() {
  std::lock_guard<std::mutex> lock(sessionMu_);
  if (session_) return {};
  const winhttpApi& api = *winhttp();
  // The system's automatic proxy (Windows 8.1 and later); older systems know
  // only the configured WinHTTP proxy. No agent name: the program sets no
  // header of its own beyond what a request asks for.
  session_.reset(api.open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session_)
    session_.reset(api.open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session_) return lastTransportError();
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  api.setOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // The per-phase limits only back up the overall deadline, so that
  // WinHTTP's own threads let go of an abandoned request in time too.
  const int limit = static_cast<int>(deadline_.count());
  api.setTimeouts(session_.get(), limit, limit, limit, limit);
  return {};
}

// One request in flight: its handles, its shared record, and the wait for
// each step under the deadline and the cancel token.
class exchange {
 public:
  exchange(const winhttpApi& api, const cancelToken* cancel, std::chrono::steady_clock::time_point end)
      : api_(api), cancel_(cancel), end_(end), record_(std::make_shared<transfer>()) {}

  transfer& record() { return *record_; }
  HINTERNET request() const { return request_.get(); }
  DWORD_PTR context() const { return context_; }

  error open(HINTERNET session, const httpAddress& address, const std::string& method) {
    auto host = platform::wide(address.host);
    auto path = platform::wide(address.path);
    auto verb = platform::wide(method);
    if (!host || !path || !verb) return error::wrap(errHttpAddress, "http address: a NUL");
    connection_.reset(api_.connect(session, host->c_str(), address.port, 0));
    if (!connection_) return lastTransportError();
    request_.reset(api_.openRequest(connection_.get(), verb->c_str(), path->c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, address.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request_) return lastTransportError();
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    if (!api_.setOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects))
      return lastTransportError();

    // From here the handle holds a reference to the record, given up in its
    // HANDLE_CLOSING callback.
    auto* ref = new transferRef(record_);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
    context_ = context;
    if (api_.setStatusCallback(request_.get(), onStatus,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !api_.setOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      const error failed = lastTransportError();
      api_.setStatusCallback(request_.get(), nullptr, 0, 0);
      delete ref;
      return failed;
    }
    return {};
  }

  // Before starting a step.
  void arm() {
    std::lock_guard<std::mutex> lock(record_->mu);
    record_->done = false;
    record_->failure = 0;
    record_->bytes = 0;
  }

  // Waits for the step started last. On the deadline or a cancellation the
  // request is closed at once.
  error wait() {
    std::unique_lock<std::mutex> lock(record_->mu);
    for (;;) {
      if (record_->done) return record_->failure ? transportError(record_->failure) : error();
      if (stopped(cancel_)) return abandon(lock, errHttpCancelled);
      const auto now = std::chrono::steady_clock::now();
      if (now >= end_) return abandon(lock, errHttpDeadline);
      record_->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end_ - now, slice));
    }
  }

  // Gives up between steps as well.
  error check() const {
    if (stopped(cancel_)) return errHttpCancelled;
    if (std::chrono::steady_clock::now() >= end_) return errHttpDeadline;
    return {};
  }

 private:
  // How often a waiting request looks at its cancel token.
  static constexpr std::chrono::milliseconds slice{25};

  error abandon(std::unique_lock<std::mutex>& lock, const error& why) {
    lock.unlock();  // the close may call back on this thread
    request_.reset();
    connection_.reset();
    return why;
  }

  const winhttpApi& api_;
  const cancelToken* cancel_;
  std::chrono::steady_clock::time_point end_;
  std::shared_ptr<transfer> record_;
  DWORD_PTR context_ = 0;
  // Closed in reverse order: the request before its connection.
  internetOwner connection_;
  internetOwner request_;
};

std::wstring headerBlock(const std::vector<std::pair<std::string, std::string>>& headers, bool& valid) {
  std::string block;
  valid = true;
  for (const auto& [name, value] : headers) {
    // A header's name or value must not smuggle in another line.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      valid = false;
    block += name + ": " + value + "\r\n";
  }
  auto w = platform::wide(block);
  if (!w) valid = false;
  return w ? *w : std::wstring();
}

// The Content-Length header: -1 when the response declares none. A value
// that is not all decimal digits, or does not fit in a signed 64-bit number,
// makes the response unusable: its end could not be told.
error declaredLength(const winhttpApi& api, HINTERNET request, int64_t& length) {
  length = -1;
  DWORD size = 0;
  if (!api.queryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX)) {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_HEADER_NOT_FOUND) return {};
    if (code != ERROR_INSUFFICIENT_BUFFER) return transportError(code);
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!api.queryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                        WINHTTP_NO_HEADER_INDEX))
    return lastTransportError();
  text.resize(size / sizeof(wchar_t));
  const error invalid = wrapCode(errHttpTransport, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  if (text.empty()) return invalid;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return invalid;
    const uint64_t digit = static_cast<uint64_t>(c - L'0');
    if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return invalid;
    value = value * 10 + digit;
  }
  length = static_cast<int64_t>(value);
  return {};
}

error winhttpClient::send(const httpRequest& request, int& status, const httpBodySink& sink) {
  status = 0;
  const auto end = std::chrono::steady_clock::now() + deadline_;
  httpAddress address;
  if (error e = parseHttpAddress(request.url, address)) return e;
  const winhttpApi* api = winhttp();
  if (!api) return wrapCode(errHttpTransport, ERROR_PROC_NOT_FOUND);
  if (error e = openSession()) return e;

  exchange x(*api, request.cancel, end);
  if (error e = x.open(session_.get(), address, request.method)) return e;
  bool validHeaders = true;
  x.record().headers = headerBlock(request.headers, validHeaders);
  if (!validHeaders) return error::wrap(errHttpAddress, "http request: a bad header");
  x.record().body = request.body;

  transfer& t = x.record();
  if (error e = x.check()) return e;
  x.arm();
  if (!api->sendRequest(x.request(), t.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : t.headers.c_str(),
                        t.headers.empty() ? 0 : static_cast<DWORD>(-1), t.body.empty() ? nullptr : t.body.data(),
                        static_cast<DWORD>(t.body.size()), static_cast<DWORD>(t.body.size()), x.context()))
    return lastTransportError();
  if (error e = x.wait()) return e;

  x.arm();
  if (!api->receiveResponse(x.request(), nullptr)) return lastTransportError();
  if (error e = x.wait()) return e;

  DWORD code = 0, size = sizeof code;
  if (!api->queryHeaders(x.request(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return lastTransportError();
  status = static_cast<int>(code);
  int64_t declared = -1;
  if (error e = declaredLength(*api, x.request(), declared)) return e;
  if (request.declaredLength) *request.declaredLength = declared;

  // Each read asks only for what has arrived: WinHTTP may serve a read on
  // the calling thread, and one larger than what is there could then wait
  // for the server at its own pace, past the deadline.
  // A declared body is exactly that long: the bytes after it are never
  // passed on (nor waited for), and one that ends short is a failed transfer.
  uint64_t received = 0;
  const bool bounded = declared >= 0;
  const uint64_t expected = bounded ? static_cast<uint64_t>(declared) : 0;
  for (;;) {
    if (bounded && received == expected) break;
    if (error e = x.check()) return e;
    x.arm();
    if (!api->queryDataAvailable(x.request(), nullptr)) return lastTransportError();
    if (error e = x.wait()) return e;
    if (t.bytes == 0) break;
    DWORD want = std::min<DWORD>(t.bytes, sizeof t.buffer);
    if (bounded) want = static_cast<DWORD>(std::min<uint64_t>(want, expected - received));
    x.arm();
    if (!api->readData(x.request(), t.buffer, want, nullptr)) return lastTransportError();
    if (error e = x.wait()) return e;
    if (t.bytes == 0) break;
    const DWORD got = std::min(t.bytes, want);
    received += got;
    if (error e = sink(t.buffer, got)) return e;
  }
  if (bounded && received < expected) return wrapCode(errHttpTransport, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  return {};
}

}  // namespace

std::unique_ptr<httpClient> makeHttpClient(std::chrono::milliseconds deadline) {
  return std::make_unique<winhttpClient>(deadline);
}

}  // namespace kavrimot
