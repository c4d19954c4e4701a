// The window program's event queue, connected to the batch driver: every
// saved track's base name is recorded. The command-line programs have no
// queue and record nothing.
#pragma once

#include <memory>

#include "app/state.h"
#include "events/queue.h"

namespace kavrimot {

// Sets the batch driver's events hook to record into queue; without a queue
// (none could be made) the hook stays empty and saved tracks record nothing.
void connectEvents(appState& app, std::shared_ptr<eventQueue> queue);

}  // namespace kavrimot
