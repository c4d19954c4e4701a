#include <thread>

#include "platform/process.h"
#include "update/install.h"
#include "update/paths.h"
#include "update/startup.h"

namespace kavrimot::update {

startupPlan startupUpdate(const std::vector<std::string>& args, bool russian, const messageFunction& showMessage) {
  const startupPlan plan = planStartup(args);
  if (plan.action == startupAction::apply) {
    applyStagedUpdate(args[1], args[2], args[3], russian, showMessage);
  } else if (plan.action == startupAction::clean) {
    std::string running;
    const std::string folder = cleanWindowsPath(args[1]);
    if (!platform::executablePath(running) && updateSibling(running, folder)) {
      // The window opens at once; the folder goes once the updater has ended.
      std::thread([folder, handle = args.back()] {
        if (platform::waitForUpdateProcess(handle)) cleanUpdateDir(folder);
      }).detach();
    }
  }
  return plan;
}

}  // namespace kavrimot::update
