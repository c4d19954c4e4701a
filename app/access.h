// The window's accessible object: the custom-painted parts exposed to screen
// readers through Microsoft Active Accessibility, and the events that let a
// reader follow the focus, the texts and the progress.
//
// The client area answers WM_GETOBJECT with one object of our own whose
// children are simple elements (child ids 1 to accessibleChildCount), in
// reading order. Every call runs on the window thread (the object lives in
// its single-threaded apartment) and reads the same snapshot the painting
// reads. After the window is destroyed the object is disconnected: clients
// that still hold it get RPC_E_DISCONNECTED and never reach the state.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/draw.h"
#include "app/state.h"

namespace kavrimot {

// Posted to the window by a default action, so that the client's call
// returns before a dialog opens: wParam is the hit target to activate.
inline constexpr UINT accessibleActionMessage = WM_APP + 2;
// The timer that delivers a text or value change held back by the rate limit.
inline constexpr UINT_PTR accessibleTimer = 0x4B41;
// Changes of one part are announced at most this often.
inline constexpr unsigned accessibleEventGapMs = 250;

// The window's parts in reading order; child id = position + 1.
enum accessiblePartId {
  partWordmark = 1,
  partClose,
  partHeadline,
  partResults,
  partDropArea,
  partDonation,
  partService,
  partChannel,
  partSite,
  partNotice,
  partFooter,
  partVersion,
};
inline constexpr long accessibleChildCount = partVersion;

// What one part shows a screen reader right now.
struct accessiblePart {
  long role = 0;             // ROLE_SYSTEM_*
  long state = 0;            // STATE_SYSTEM_*
  std::string name;
  std::string value;         // empty: none
  std::string description;   // empty: none
  std::string action;        // default action; empty: none
  hitTarget target = hitNone;  // what the default action and the focus act on
  unitRect rect{};
};

// Every part from one snapshot, the focus and the language. `focused` says
// whether the window holds the keyboard focus (the focused state follows it).
std::vector<accessiblePart> accessibleParts(appState& app, const batchState& s, bool focused);
// The child id of a hit target, 0 for none.
long accessibleChild(hitTarget target);

// Makes the calling thread, the window's, a single-threaded COM apartment:
// the accessible object lives there, so every client call comes in on the
// window thread between its messages. Called once before the window exists
// (COM must not be started inside the cross-process WM_GETOBJECT).
void enterWindowApartment();
// WM_GETOBJECT: the object for OBJID_CLIENT; 0 for every other id (the
// window procedure then hands the message on to the default handling).
LRESULT answerGetObject(appState& app, HWND window, WPARAM wParam, LPARAM lParam);
// After the keyboard focus moved: EVENT_OBJECT_FOCUS for the focused part.
void accessibleFocusMoved(appState& app);
// After a state change and on accessibleTimer: name, value and state events
// for the parts that changed, at most one per part every accessibleEventGapMs.
void accessibleStateChanged(appState& app);
// WM_DESTROY: disconnects the object from its clients and from the state.
void disconnectAccessible(appState& app);

}  // namespace kavrimot
