/*
 * Points the batch driver's save hook at a queue that the hook keeps alive.
 */
#include "app/events.h"

namespace kavrimot {

void connectEvents(appState& app, std::shared_ptr<eventQueue> queue) {
  if (!queue) {
    app.events = nullptr;
    return;
  }
  app.events = [queue](const std::string& name) { queue->record(name); };
}

}  // namespace kavrimot
