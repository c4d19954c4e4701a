// Download, verification and the staged install (Windows).
//
// The accepted update is downloaded into a new staging folder beside the
// running executable (".kavrimot-update-" and digits) as download.exe, proved
// to be a 64-bit Windows GUI program carrying exactly the advertised version
// (newer than this one) and, when this program is signed, a valid signature
// of the same signer; a byte copy of this program goes beside it as
// updater.exe. That copy, started with the apply flag once this process has
// ended, swaps download.exe into place keeping the old executable as
// previous.exe, rolls back on any failure, and starts the new version, which
// removes the staging folder once the updater has ended.
#pragma once

#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "platform/http.h"
#include "update/startup.h"
#include "update/version.h"

namespace kavrimot::update {

inline constexpr const char* downloadPath = "/mastering/kavrimot-mastering.exe";
inline constexpr uint64_t largestUpdate = 134217728;  // 128 MiB, declared or received

extern const error errUpdateCancelled;    // the window closed while preparing
extern const error errUpdateSize;         // "invalid update size"
extern const error errUpdateStatus;       // "update response status %d, content length %d"
extern const error errVersionMismatch;    // "downloaded version %v differs from advertised version %s"
extern const error errUpdateSigner;       // not signed by this program's signer

// Where the update comes from: a client and the server's origin.
struct updateSource {
  httpClient& client;
  std::string origin;
};

// Creates the staging folder and fills it; on error nothing is left behind
// and staging is empty. Without a source, the maker's server through a
// client with the download's deadline. When the executable file of this
// program already carries the version (another window of it has updated
// it), nothing is made: success with an empty staging path. The staging
// folder's lock file is held until cleanUpdateDir or the process's end.
error prepareUpdate(const cancelToken& cancel, const std::string& version, std::string& staging);
error prepareUpdate(const cancelToken& cancel, const std::string& version, std::string& staging,
                    const updateSource& source);

error downloadUpdate(const cancelToken& cancel, const std::string& destination, const std::string& version,
                     const updateSource& source);
error copyUpdateHelper(const std::string& source, const std::string& destination);

// The download's checks. The signer is compared with the running
// executable's, or with reference's when one is given.
error verifyUpdate(const std::string& path, const std::string& version);
error verifyUpdate(const std::string& path, const std::string& version, const std::string& reference);

error fileVersion(const std::string& path, versionNumber& version);

// Removes download.exe, updater.exe, previous.exe and the lock file, then
// the folder; each removal ignores its failure. Only a staging folder
// itself, directly inside the running executable's folder, is touched: a
// symbolic link or junction of that name, or a folder elsewhere, is left
// alone. This process's own hold on the folder is let go first.
void cleanUpdateDir(const std::string& staging);

// Holds the staging folder's lock (shared) until cleanUpdateDir or the end
// of the process; create makes the lock file. False when it cannot be held.
bool holdStagingFolder(const std::string& staging, bool create);

// Removes the staging folders beside executable that no live process holds:
// what a killed download, updater or new version left. A folder in use, or
// a link of a staging folder's name, is never touched.
void removeStaleUpdates(const std::string& executable);

// Named steps of an update at which a test may step in (to end the process
// there); the program itself sets no hook. "downloading": the first bytes
// are on disk; "handed-over": the old version has ended; "verified": the
// updater checked the download, nothing is swapped yet; "backed-up": the
// old executable has its copy previous.exe, the new one is not yet in
// place; "swapped": the new executable is in place, not yet started.
using stepHook = void (*)(const char* step);
void setStepHook(stepHook hook);

// The updater's work: wait for the old process, check the download again,
// swap, start the new version; roll back and reopen the old one on failure.
void applyStagedUpdate(const std::string& installed, const std::string& version, const std::string& handle,
                       bool russian, const messageFunction& showMessage);
error installUpdate(const std::string& installed, const std::string& staging);
error restoreUpdate(const std::string& installed, const std::string& staging);

}  // namespace kavrimot::update
