#include "update/install.h"

#include <vector>

#include "base/text.h"
#include "build_config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/win32/signature.h"
#include "platform/win32/swap.h"
#include "platform/win32/version.h"
#include "update/paths.h"
#include "update/pe.h"

namespace kavrimot::update {

const error errUpdateCancelled = error::kind("update cancelled");
const error errUpdateSize = error::kind("invalid update size");
const error errUpdateStatus = error::kind("update response status");
const error errVersionMismatch = error::kind("downloaded version differs from advertised version");
const error errUpdateSigner = error::kind("downloaded executable is not signed by this program's publisher");

namespace {

constexpr size_t copyChunk = 64 * 1024;
constexpr int folderAttempts = 100;

std::string staged(const std::string& staging, const char* name) { return platform::joinPath(staging, name); }

bool fileExists(const std::string& path) {
  platform::fileInfo info;
  return !platform::statFile(path, info) && info.regular;
}

// Stops the transfer once one byte more than the limit has arrived: what
// came is enough to tell an oversize body, and nothing is read beyond it.
const error& limitReached() {
  static const error e = error::kind("update body limit reached");
  return e;
}

}  // namespace

error fileVersion(const std::string& path, versionNumber& version) {
  uint16_t major = 0, minor = 0, build = 0;
  if (error e = platform::readFileVersion(path, major, minor, build)) return e;
  version = {major, minor, build};
  return {};
}

error verifyUpdate(const std::string& path, const std::string& version, const std::string& reference) {
  platform::fileInfo info;
  if (error e = platform::statFile(path, info)) return e;
  std::vector<uint8_t> head;
  if (error e = platform::readFileUpTo(path, peHeaderWindow, head)) return e;
  peHeaders headers;
  if (error e = readPEHeaders(head.data(), std::min<size_t>(head.size(), info.size), info.size, headers)) return e;
  if (error e = checkGuiExecutable(headers)) return e;

  versionNumber found;
  if (error e = fileVersion(path, found)) return e;
  versionNumber advertised;
  if (!parseVersion(version, advertised) || compareVersions(found, advertised) != 0 ||
      compareVersions(found, runningVersion()) <= 0)
    return error::wrap(errVersionMismatch, "downloaded version " + bracketedVersion(found) +
                                               " differs from advertised version " + version);

  // Code that will run must come from the publisher of the code running now;
  // the refusal is recognised both as this kind and as its cause.
  if (error e = platform::checkSameSigner(reference, path))
    return error::wrap(joinErrors({errUpdateSigner, e}), errUpdateSigner.text());
  return {};
}

error verifyUpdate(const std::string& path, const std::string& version) {
  std::string running;
  if (error e = platform::executablePath(running)) return e;
  return verifyUpdate(path, version, running);
}

error downloadUpdate(const cancelToken& cancel, const std::string& destination, const std::string& version,
                     const updateSource& source) {
  httpRequest request;
  request.url = source.origin + downloadPath;
  request.headers = {{"Cache-Control", "no-cache"}};
  request.cancel = &cancel;

  int status = 0;
  int64_t declared = -1;
  request.declaredLength = &declared;
  platform::handleOwner file;
  error createError;
  uint64_t received = 0;
  const uint64_t readLimit = largestUpdate + 1;
  const auto acceptable = [&] {
    return status == 200 && (declared < 0 || static_cast<uint64_t>(declared) <= largestUpdate);
  };
  const auto statusError = [&] {
    return error::wrap(errUpdateStatus, "update response status " + std::to_string(status) + ", content length " +
                                            std::to_string(declared));
  };
  // The client knows the status and the declared length before any of the
  // body arrives. The file is made only for an acceptable response, and once.
  const auto open = [&]() -> error {
    if (file || createError) return createError;
    createError = platform::createNewFile(destination, file);
    return createError;
  };
  const httpBodySink sink = [&](const char* data, size_t size) -> error {
    if (!acceptable()) return statusError();
    if (error e = open()) return e;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, readLimit - received));
    if (error e = platform::writeAll(file.get(), data, take)) return e;
    received += take;
    return received >= readLimit ? limitReached() : error();
  };

  error copyError = source.client.send(request, status, sink);
  if (copyError == limitReached()) copyError = {};
  if (createError) return createError;
  if (!file) {
    // Nothing of a body reached the file: a transport error, another status,
    // or an empty 200 response.
    if (copyError) return copyError;
    if (!acceptable()) return statusError();
    if (error e = open()) return e;
  }
  if (!copyError && received <= largestUpdate) copyError = platform::flushFile(file.get());
  const error closeError = platform::closeFile(file);
  if (copyError || closeError) return joinErrors({copyError, closeError});
  if (received == 0 || received > largestUpdate) return errUpdateSize;
  return verifyUpdate(destination, version);
}

error copyUpdateHelper(const std::string& source, const std::string& destination) {
  platform::handleOwner input;
  if (error e = platform::openForReading(source, input)) return e;
  platform::handleOwner output;
  if (error e = platform::createNewFile(destination, output)) return e;
  std::vector<unsigned char> buffer(copyChunk);
  error copyError;
  while (true) {
    size_t got = 0;
    if ((copyError = platform::readSome(input.get(), buffer.data(), buffer.size(), got)) || got == 0) break;
    if ((copyError = platform::writeAll(output.get(), buffer.data(), got))) break;
  }
  const error closeError = platform::closeFile(output);
  return joinErrors({copyError, closeError});
}

void cleanUpdateDir(const std::string& staging) {
  for (const char* name : {downloadName, updaterName, previousName}) platform::removeFile(staged(staging, name));
  platform::removeFolder(staging);
}

error prepareUpdate(const cancelToken& cancel, const std::string& version, std::string& staging,
                    const updateSource& source) {
  staging.clear();
  std::string running;
  if (error e = platform::executablePath(running)) return e;
  const std::string home = platform::folderOf(running);

  std::string folder;
  error created;
  for (int attempt = 0; attempt < folderAttempts; ++attempt) {
    folder = platform::joinPath(home, stagingPrefix + std::to_string(platform::secureRandom64()));
    bool exists = false;
    created = platform::createNewFolder(folder, exists);
    if (!created || !exists) break;
  }
  if (created) return created;

  error e = downloadUpdate(cancel, staged(folder, downloadName), version, source);
  if (!e && cancel.cancelled()) e = errUpdateCancelled;
  if (!e) e = copyUpdateHelper(running, staged(folder, updaterName));
  if (e) {
    cleanUpdateDir(folder);
    return e;
  }
  staging = folder;
  return {};
}

error prepareUpdate(const cancelToken& cancel, const std::string& version, std::string& staging) {
  const auto client = makeHttpClient(downloadDeadline);
  return prepareUpdate(cancel, version, staging, {*client, build::serverOrigin});
}

error restoreUpdate(const std::string& installed, const std::string& staging) {
  return platform::moveReplacing(staged(staging, previousName), installed);
}

error installUpdate(const std::string& installed, const std::string& staging) {
  const error e = platform::replaceWithBackup(installed, staged(staging, downloadName), staged(staging, previousName));
  if (!e) return {};
  // Stopped half-way: the old executable is already the backup.
  if (!fileExists(staged(staging, previousName))) return e;
  return joinErrors({e, restoreUpdate(installed, staging)});
}

namespace {

const char* text(bool russian, const char* english, const char* russianText) { return russian ? russianText : english; }

// Reopens the previous version after a failed update and tells the user.
void recover(const std::string& installed, const std::string& staging, bool russian,
             const messageFunction& showMessage) {
  const std::string previous = staged(staging, previousName);
  const bool fromBackup = fileExists(previous);
  const std::string program = fromBackup ? previous : installed;
  showMessage(text(russian, "The update could not be installed. The previous version will reopen.",
                   "Установить обновление не удалось. Откроется предыдущая версия."),
              noticeFlags);
  // Reopened from the installed path, the old version removes the staging
  // folder once this process has ended; run from the backup, it needs the
  // folder it runs from.
  const error started = fromBackup
                            ? platform::startProcess(previous, {skipFlag}, platform::folderOf(previous), nullptr)
                            : platform::startWithWaitHandle(installed, {cleanFlag, staging, skipFlag});
  if (started)
    showMessage(std::string(text(russian, "Could not restart the application. Open the previous version here:\n",
                                 "Не удалось перезапустить приложение. Предыдущая версия находится здесь:\n")) +
                    program,
                noticeFlags);
}

}  // namespace

void applyStagedUpdate(const std::string& installed, const std::string& version, const std::string& handle,
                       bool russian, const messageFunction& showMessage) {
  std::string running;
  if (platform::executablePath(running) || lowerASCII(platform::baseName(running)) != updaterName) return;
  const std::string staging = platform::folderOf(running);
  if (!updateSibling(installed, staging)) return;
  if (!platform::waitForUpdateProcess(handle)) return;

  if (verifyUpdate(staged(staging, downloadName), version))
    return recover(installed, staging, russian, showMessage);

  versionNumber current, advertised;
  if (!fileVersion(installed, current) && parseVersion(version, advertised) &&
      compareVersions(current, advertised) >= 0) {
    // Already the advertised version or newer: nothing to roll back to.
    static_cast<void>(platform::startWithWaitHandle(installed, {cleanFlag, staging}));
    return;
  }
  if (installUpdate(installed, staging)) return recover(installed, staging, russian, showMessage);
  if (!platform::startWithWaitHandle(installed, {cleanFlag, staging})) return;
  static_cast<void>(restoreUpdate(installed, staging));  // recover starts whichever copy is left
  recover(installed, staging, russian, showMessage);
}

}  // namespace kavrimot::update
