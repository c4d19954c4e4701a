#include "app/dialogs.h"

#include "app/api_win32.h"
#include "platform/win32/wide.h"
#include "update/startup.h"

namespace kavrimot {

static_assert(messageNotice == update::noticeFlags && messageQuestion == update::questionFlags &&
              IDYES == update::answerYes);

int messageBox(HWND owner, const std::string& text, UINT flags) {
  const auto w = platform::wide(text);
  if (!w) return 0;
  return win::MessageBoxW(owner, w->c_str(), L"kavrimot Mastering", flags);
}

void openURL(HWND owner, const std::string& address) {
  const auto w = platform::wide(address);
  if (!w) return;
  win::ShellExecuteW(owner, L"open", w->c_str(), static_cast<LPCWSTR>(nullptr), static_cast<LPCWSTR>(nullptr),
                     SW_SHOWNORMAL);
}

}  // namespace kavrimot
