// What the command line asks of the update at start, before any window.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kavrimot::update {

inline constexpr const char* skipFlag = "--skip-mastering-update";
inline constexpr const char* applyFlag = "--apply-mastering-update";
inline constexpr const char* cleanFlag = "--clean-mastering-update";

enum class startupAction {
  none,
  apply,  // run as the updater: arguments 2 to 4 are installed path, version, wait handle
  clean,  // remove the staging folder of argument 2 once the process of the last argument ended
};

struct startupPlan {
  startupAction action = startupAction::none;
  bool handled = false;    // the process ends without a window
  bool skipCheck = false;  // no version check at this start
};

// The decision table on the arguments after the program's path. Flags are
// compared byte for byte and only at the listed positions.
startupPlan planStartup(const std::vector<std::string>& args);

// The message-box flags of a notice (MB_ICONWARNING, OK) and of a question
// (MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), and the answer Yes.
inline constexpr unsigned noticeFlags = 48;
inline constexpr unsigned questionFlags = 292;
inline constexpr int answerYes = 6;

// A message box without an owner window: the text and the flags of the
// window program's one message-box routine; returns the button pressed.
using messageFunction = std::function<int(const std::string& text, unsigned flags)>;

// Acts on the command line: in updater mode does the update's work, in the
// clean-up mode starts the background removal of the staging folder. The
// updater's warnings go through showMessage in the chosen language.
startupPlan startupUpdate(const std::vector<std::string>& args, bool russian, const messageFunction& showMessage);

}  // namespace kavrimot::update
