#include "update/install.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "build_config.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/lockfile.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/win32/signature.h"
#include "platform/win32/swap.h"
#include "platform/win32/version.h"
#include "update/handover.h"
#include "update/paths.h"
#include "update/pe.h"

namespace kavrimot::update {

const error errUpdateCancelled = error::kind("update cancelled");
const error errUpdateSize = error::kind("invalid update size");
const error errUpdateStatus = error::kind("update response status");
const error errVersionMismatch = error::kind("downloaded version differs from advertised version");
const error errUpdateSigner = error::kind("downloaded executable is not signed by this program's publisher");
const error errUpdateLock = error::kind("staging folder cannot be locked");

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

std::atomic<stepHook> hook{nullptr};

void atStep(const char* step) {
  if (const stepHook h = hook.load()) h(step);
}

// The staging folders whose lock this process holds, by path.
std::mutex heldMu;
std::map<std::string, platform::lockFile>& heldLocks() {
  static auto* held = new std::map<std::string, platform::lockFile>;
  return *held;
}

void releaseStagingFolder(const std::string& staging) {
  std::lock_guard<std::mutex> lock(heldMu);
  heldLocks().erase(lowerASCII(staging));
}

// The folder's known files, then the lock (taken alone, when lock is held,
// so that nobody takes it up meanwhile), then the folder.
void removeStagingFiles(const std::string& staging, platform::lockFile& lock) {
  for (const char* name : {downloadName, updaterName, previousName}) platform::removeFile(staged(staging, name));
  if (lock.held()) {
    lock.removeOnRelease();
    lock.release();
  } else {
    platform::removeFile(staged(staging, lockName));
  }
  platform::removeFolder(staging);
}

bool atLeast(const std::string& path, const std::string& version) {
  versionNumber current, advertised;
  return !fileVersion(path, current) && parseVersion(version, advertised) && compareVersions(current, advertised) >= 0;
}

}  // namespace

void setStepHook(stepHook h) { hook.store(h); }

bool holdStagingFolder(const std::string& staging, bool create) {
  platform::lockFile lock;
  bool busy = false;
  if (platform::lockFile::takeShared(staged(staging, lockName), create, lock, busy)) return false;
  std::lock_guard<std::mutex> guard(heldMu);
  heldLocks()[lowerASCII(staging)] = std::move(lock);
  return true;
}

void removeStaleUpdates(const std::string& executable) {
  const std::string home = platform::folderOf(executable);
  std::vector<std::string> names;
  if (platform::listFolder(home, names)) return;
  for (const std::string& name : names) {
    if (name.rfind(stagingPrefix, 0) != 0) continue;
    const std::string folder = platform::joinPath(home, name);
    if (!platform::plainEntryIn(folder, home, true)) continue;
    // A folder without a lock file was never finished, or comes from a
    // version that kept none; one whose lock is held is in use.
    platform::lockFile lock;
    if (fileExists(staged(folder, lockName))) {
      bool busy = false;
      if (platform::lockFile::takeExclusive(staged(folder, lockName), false, lock, busy)) continue;
    }
    removeStagingFiles(folder, lock);
  }
}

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
    if (received == 0 && take > 0) atStep("downloading");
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
  releaseStagingFolder(staging);
  std::string running;
  if (platform::executablePath(running)) return;
  const std::string home = platform::folderOf(running);
  if (!updateSibling(running, staging) || !platform::plainEntryIn(staging, home, true)) return;
  platform::lockFile none;
  removeStagingFiles(staging, none);
}

error prepareUpdate(const cancelToken& cancel, const std::string& version, std::string& staging,
                    const updateSource& source) {
  staging.clear();
  std::string running;
  if (error e = platform::executablePath(running)) return e;
  const std::string home = platform::folderOf(running);
  // Another window of this program has installed the version already.
  if (atLeast(running, version)) return {};

  std::string folder;
  error created;
  for (int attempt = 0; attempt < folderAttempts; ++attempt) {
    folder = platform::joinPath(home, stagingPrefix + std::to_string(platform::secureRandom64()));
    bool exists = false;
    created = platform::createNewFolder(folder, exists);
    if (!created || !exists) break;
  }
  if (created) return created;

  error e = holdStagingFolder(folder, true) ? error() : errUpdateLock;
  if (!e) e = downloadUpdate(cancel, staged(folder, downloadName), version, source);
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

// Right after the new version was ended, the system may still hold its
// file for a moment: the move back is tried for a few seconds.
error restoreUpdate(const std::string& installed, const std::string& staging) {
  const std::string previous = staged(staging, previousName);
  // Best effort: without the rules the old program still runs for its owner.
  static_cast<void>(platform::copyAccessRules(installed, previous));
  error e;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!(e = platform::moveReplacing(previous, installed))) return {};
    if (!fileExists(previous)) return e;
    Sleep(250);
  }
  return e;
}

// The swap in two steps, each leaving a runnable program at the installed
// path: the old executable is copied to previous.exe (a copy, not a second
// link: a link to the program that runs could not be removed), and then
// download.exe takes the installed name in one rename that replaces it. A
// kill between the two leaves the old program in place beside its backup.
//
// While another window of the program runs the installed file, its name
// cannot be replaced, only moved: the old file then becomes previous.exe
// and the new one takes its name, two renames with a moment between them
// in which the installed name is free.
error installUpdate(const std::string& installed, const std::string& staging) {
  const std::string download = staged(staging, downloadName);
  const std::string previous = staged(staging, previousName);
  if (error e = platform::makeBackup(installed, previous)) return e;
  atStep("backed-up");
  // The new program is used as the old one was: by whoever could use it.
  static_cast<void>(platform::copyAccessRules(installed, download));  // best effort, as above
  const error replaced = platform::moveReplacing(download, installed);
  if (!replaced) return {};
  platform::removeFile(previous);
  if (fileExists(previous)) return replaced;
  const auto moved = [](const error& e) { return !e || e.is(platform::errFolderNotFlushed); };
  bool exists = false;
  if (!moved(platform::moveNoReplace(installed, previous, exists))) return replaced;  // the old one stays
  // The installed name is free until the next rename.
  const error e = platform::moveNoReplace(download, installed, exists);
  if (moved(e)) return {};
  return joinErrors({replaced, e, restoreUpdate(installed, staging)});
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
                            : startWithHandOver(installed, {cleanFlag, staging, skipFlag});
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
  // Only a staging folder of this program's own making: a folder itself
  // beside the installed executable, whose lock file it made, holding the
  // download itself.
  if (!platform::plainEntryIn(staging, platform::folderOf(installed), true)) return;
  if (!holdStagingFolder(staging, false)) return;
  // The handle must be on the old version: the installed executable.
  void* old = handOverProcess(handle, installed);
  if (!old || !waitAndClose(old)) return;
  atStep("handed-over");

  // Already current: another window's update came first.
  if (atLeast(installed, version)) {
    // Nothing to roll back to; a failed start leaves the folder to the next one's clean-up.
    static_cast<void>(startWithHandOver(installed, {cleanFlag, staging}));
    return;
  }
  const std::string download = staged(staging, downloadName);
  if (!platform::plainEntryIn(download, staging, false) || verifyUpdate(download, version))
    return recover(installed, staging, russian, showMessage);
  atStep("verified");

  if (installUpdate(installed, staging)) return recover(installed, staging, russian, showMessage);
  atStep("swapped");

  // The old version is given up only once the new one has shown its window
  // and runs its message loop; otherwise it is ended and the old one goes
  // back in its place.
  platform::handleOwner started(static_cast<HANDLE>(createStartedSignal()));
  void* child = nullptr;
  if (started && !startWithHandOver(installed, {cleanFlag, staging}, &child)) {
    platform::handleOwner process(static_cast<HANDLE>(child));
    if (waitForStarted(started.get(), process.get())) return;
  }
  static_cast<void>(restoreUpdate(installed, staging));  // recover starts whichever copy is left
  recover(installed, staging, russian, showMessage);
}

}  // namespace kavrimot::update
