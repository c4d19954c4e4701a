#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "update/handover.h"
#include "update/install.h"
#include "update/paths.h"
#include "update/startup.h"

namespace kavrimot::update {
namespace {

// The new (or reopened) version's part of an update: the staging folder is
// held while the updater runs and removed once it has ended; the updater is
// told when this start has shown its window (reportStarted).
void startCleanUp(const std::string& running, const std::string& argument, const std::string& handle) {
  const std::string folder = cleanWindowsPath(argument);
  if (!updateSibling(running, folder)) return;
  holdStagingFolder(folder, false);
  void* updater = handOverProcess(handle, inFolder(folder, updaterName));
  if (!updater) return;
  expectStartedReport(updater);
  // The window opens at once; the folder goes once the updater has ended.
  std::thread([folder, updater] {
    if (waitAndClose(updater)) cleanUpdateDir(folder);
  }).detach();
}

}  // namespace

startupPlan startupUpdate(const std::vector<std::string>& args, bool russian, const messageFunction& showMessage) {
  const startupPlan plan = planStartup(args);
  if (plan.action == startupAction::apply) {
    applyStagedUpdate(args[1], args[2], args[3], russian, showMessage);
    return plan;
  }
  if (plan.handled) return plan;
  std::string running;
  if (platform::executablePath(running)) return plan;
  if (plan.action == startupAction::clean) startCleanUp(running, args[1], args.back());
  // A previous version reopened from its backup runs inside a staging
  // folder, which must stay while it runs.
  const std::string home = platform::folderOf(running);
  if (lastElement(home).rfind(stagingPrefix, 0) == 0) holdStagingFolder(home, false);
  // Before the version check: what killed updates left beside this program.
  removeStaleUpdates(running);
  return plan;
}

}  // namespace kavrimot::update
