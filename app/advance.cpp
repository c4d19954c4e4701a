#include "app/state.h"

namespace kavrimot {

// The self-update flow moves on here. While a dialog is open nothing happens:
// the step missed is taken at the next call. The flow has no steps of its own
// yet, so there is nothing more to do.
void advanceUpdate(appState& app) {
  if (app.modal) return;
}

}  // namespace kavrimot
