/*
 * Turns the command-line arguments into a startup plan, with the first argument choosing the mode.
 */
#include "update/startup.h"

namespace kavrimot::update {

startupPlan planStartup(const std::vector<std::string>& args) {
  startupPlan plan;
  if (args.empty()) return plan;
  const std::string& first = args[0];
  if (first == skipFlag) {
    plan.skipCheck = true;
  } else if (first == applyFlag) {
    // Set before the count is checked, so a malformed apply command still opens no window.
    plan.handled = true;
    if (args.size() == 4) plan.action = startupAction::apply;
  } else if (first == cleanFlag) {
    if (args.size() == 3 || args.size() == 4) plan.action = startupAction::clean;
    plan.skipCheck = args.size() == 4 && args[2] == skipFlag;
  }
  return plan;
}

}  // namespace kavrimot::update
