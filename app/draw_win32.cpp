#include <algorithm>

#include "app/api_win32.h"
#include "app/config.h"
#include "app/draw.h"
#include "audio/errors.h"
#include "platform/win32/wide.h"

namespace kavrimot {

RECT scaledRect(const unitRect& r, int dpi) {
  return RECT{scaled(r.left, dpi), scaled(r.top, dpi), scaled(r.right, dpi), scaled(r.bottom, dpi)};
}

bool contains(const unitRect& r, int dpi, int x, int y) {
  const RECT s = scaledRect(r, dpi);
  return s.left <= x && x < s.right && s.top <= y && y < s.bottom;
}

void gdiObjectTraits::release(HGDIOBJ h) { win::DeleteObject(h); }

drawingCache& cache(appState& app) {
  if (!app.drawing) app.drawing = std::make_shared<drawingCache>();
  return *app.drawing;
}

HBRUSH brush(appState& app, uint32_t color) {
  auto& brushes = cache(app).brushes;
  auto it = brushes.find(color);
  if (it != brushes.end()) return static_cast<HBRUSH>(it->second.get());
  gdiOwner b(win::CreateSolidBrush(static_cast<COLORREF>(color)));
  if (!b) return nullptr;
  return static_cast<HBRUSH>(brushes.emplace(color, std::move(b)).first->second.get());
}

HFONT font(appState& app, int size, int weight) {
  auto& fonts = cache(app).fonts;
  const auto key = std::make_pair(size, weight);
  auto it = fonts.find(key);
  if (it != fonts.end()) return static_cast<HFONT>(it->second.get());
  // A negative height asks for the character height, not the cell height.
  gdiOwner f(win::CreateFontW(-scaled(size, app.dpi), 0, 0, 0, weight, 0u, 0u, 0u, DWORD{DEFAULT_CHARSET}, DWORD{0},
                              DWORD{0}, DWORD{CLEARTYPE_QUALITY}, DWORD{0}, L"Segoe UI"));
  if (!f) return nullptr;
  return static_cast<HFONT>(fonts.emplace(key, std::move(f)).first->second.get());
}

void dropFonts(appState& app) { cache(app).fonts.clear(); }

void deleteCaches(appState& app) { app.drawing.reset(); }

void fill(appState& app, HDC dc, const unitRect& r, uint32_t color) {
  const RECT s = scaledRect(r, app.dpi);
  win::FillRect(dc, &s, brush(app, color));
}

void outline(appState& app, HDC dc, const unitRect& r, uint32_t color, bool dashed) {
  if (!dashed) {
    fill(app, dc, {r.left, r.top, r.right, r.top + 1}, color);
    fill(app, dc, {r.left, r.bottom - 1, r.right, r.bottom}, color);
    fill(app, dc, {r.left, r.top, r.left + 1, r.bottom}, color);
    fill(app, dc, {r.right - 1, r.top, r.right, r.bottom}, color);
    return;
  }
  // Dashes of 4 units every 7 units.
  for (int x = r.left; x < r.right; x += 7) {
    fill(app, dc, {x, r.top, std::min(x + 4, r.right), r.top + 1}, color);
    fill(app, dc, {x, r.bottom - 1, std::min(x + 4, r.right), r.bottom}, color);
  }
  for (int y = r.top; y < r.bottom; y += 7) {
    fill(app, dc, {r.left, y, r.left + 1, std::min(y + 4, r.bottom)}, color);
    fill(app, dc, {r.right - 1, y, r.right, std::min(y + 4, r.bottom)}, color);
  }
}

namespace {

// Puts a font into a device context and the previous one back at the end.
class selection {
 public:
  selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(object ? win::SelectObject(dc, object) : nullptr) {}
  ~selection() {
    if (previous_) win::SelectObject(dc_, previous_);
  }
  selection(const selection&) = delete;
  selection& operator=(const selection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace

namespace {

constexpr UINT labelFlags = DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;

// A label in a rectangle already in pixels.
void labelAt(appState& app, HDC dc, RECT s, const std::string& text, int size, int weight, uint32_t color,
             labelAlignment alignment) {
  auto w = platform::wide(text);
  if (!w) return;  // a text with NUL is not drawn
  selection chosen(dc, font(app, size, weight));
  win::SetTextColor(dc, static_cast<COLORREF>(color));
  win::DrawTextW(dc, w->c_str(), -1, &s, static_cast<UINT>(alignment) | labelFlags);
}

// The drawn width of a one-line text in pixels.
int textWidth(appState& app, HDC dc, const std::string& text, int size, int weight) {
  auto w = platform::wide(text);
  if (!w) return 0;
  selection chosen(dc, font(app, size, weight));
  RECT r{0, 0, 0, 0};
  win::DrawTextW(dc, w->c_str(), -1, &r, UINT{DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX});
  return static_cast<int>(r.right - r.left);
}

}  // namespace

void label(appState& app, HDC dc, const unitRect& r, const std::string& text, int size, int weight,
           uint32_t color, labelAlignment alignment) {
  labelAt(app, dc, scaledRect(r, app.dpi), text, size, weight, color, alignment);
}

void progressBar(appState& app, HDC dc, int left, int top, int right, int percent) {
  fill(app, dc, {left, top, right, top + 5}, colorLine);
  const int w = (right - left) * percent / 100;
  if (w > 0) fill(app, dc, {left, top, left + w, top + 5}, colorAccent);
}

namespace {

const char* pick(bool russian, const char* english, const char* russianText) {
  return russian ? russianText : english;
}

std::string percentText(int value) { return std::to_string(value) + "%"; }

void renderSummary(appState& app, HDC dc, const batchState& s, bool ru) {
  if (s.busy || s.succeeded + s.failed < 1) {
    label(app, dc, summaryRect, "WAV / MP3 / M4A   →   WAV", 13, 400, colorMuted, alignLeft);
  } else {
    std::string line = pick(ru, "WAV saved: ", "WAV сохранено: ") + std::to_string(s.succeeded);
    uint32_t color = colorMuted;
    if (s.failed >= 1) {
      line += pick(ru, "    ·    Failed: ", "    ·    Ошибок: ") + std::to_string(s.failed) + "  ↗";
      color = colorWarning;
    }
    label(app, dc, summaryRect, line, 13, 400, color, alignLeft);
  }
  if (app.focus == hitFailures && s.failed > 0 && !s.busy) outline(app, dc, summaryRect, colorAccent, false);
}

void renderDropArea(appState& app, HDC dc, const batchState& s, bool ru) {
  fill(app, dc, dropRect, colorPanel);
  outline(app, dc, dropRect, app.focus == hitDropArea && !s.busy ? colorAccent : colorLine, !s.busy);
  if (!s.busy) {
    label(app, dc, {28, 307, 468, 344}, "↥", 27, 500, colorAccent, alignCenter);
    label(app, dc, {28, 342, 468, 376}, pick(ru, "Drop tracks here", "Перетащите треки сюда"), 24, 600,
          colorText, alignCenter);
    label(app, dc, {28, 377, 468, 403},
          pick(ru, "or click to choose files", "или нажмите, чтобы выбрать файлы"), 15, 400, colorMuted,
          alignCenter);
    return;
  }
  int y = 321;
  if (s.total >= 2) {
    const int overall = (s.index * 100 + s.percent) / s.total;
    label(app, dc, {46, 306, 398, 325},
          pick(ru, "Batch · track ", "Очередь · трек ") + std::to_string(s.index + 1) + pick(ru, " of ", " из ") +
              std::to_string(s.total),
          13, 500, colorMuted, alignLeft);
    label(app, dc, {398, 306, 450, 325}, percentText(overall), 13, 500, colorAccent, alignRight);
    progressBar(app, dc, 46, 329, 450, overall);
    y = 341;
  }
  label(app, dc, {46, y, 450, y + 25}, s.file, 17, 600, colorText, alignLeft);
  label(app, dc, {46, y + 26, 398, y + 46}, stageLabel(s.step, ru), 13, 400, colorMuted, alignLeft);
  label(app, dc, {398, y + 26, 450, y + 46}, percentText(s.percent), 13, 500, colorAccent, alignRight);
  progressBar(app, dc, 46, y + 51, 450, s.percent);
}

}  // namespace

void render(appState& app, HDC dc) {
  const batchState s = app.snapshot();
  const bool ru = app.russian;

  fill(app, dc, {0, 0, clientWidth, clientHeight}, colorBackground);
  const RECT frame = scaledRect({0, 0, clientWidth, clientHeight}, app.dpi);
  win::FrameRect(dc, &frame, brush(app, colorFrame));  // one pixel at every DPI

  // The wordmark: the first two letters in the accent. The first piece is
  // wider than the letters need so that they are never cut, and the rest
  // follows where they end when that is past its usual start, so the two
  // pieces never overlap whatever font the system substitutes.
  label(app, dc, {28, 34, 248, 89}, "ka", 38, 800, colorAccent, alignLeft);
  const int restLeft = std::max(scaled(54, app.dpi), scaled(28, app.dpi) + textWidth(app, dc, "ka", 38, 800));
  labelAt(app, dc, RECT{restLeft, scaled(34, app.dpi), scaled(248, app.dpi), scaled(89, app.dpi)}, "vrimot", 38, 800,
          colorText, alignLeft);
  fill(app, dc, {29, 83, 186, 84}, colorAccent);
  if (app.focus == hitLogo) outline(app, dc, logoRect, colorAccent, false);
  label(app, dc, {28, 91, 468, 113}, pick(ru, "MASTERING / WINDOWS", "МАСТЕРИНГ / WINDOWS"), 12, 500, colorMuted,
        alignLeft);
  label(app, dc, closeRect, "×", 23, 400, colorText, alignCenter);
  fill(app, dc, {28, 134, 468, 135}, colorLine);

  label(app, dc, {28, 163, 468, 215}, pick(ru, "The finishing touch.", "Последний штрих."), 34, 600, colorText,
        alignLeft);
  label(app, dc, {28, 215, 468, 253}, pick(ru, "More music.", "Больше музыки."), 26, 400, colorMuted, alignLeft);

  renderSummary(app, dc, s, ru);
  renderDropArea(app, dc, s, ru);

  for (int r = 0; r < 4; ++r) {
    const unitRect& b = linkButtons[r];
    const auto& link = config::links[r];
    label(app, dc, b, std::string(ru ? link.russian : link.english) + "  ↗", 15, 500, colorAccent, alignLeft);
    if (app.focus == hitDonation + r) fill(app, dc, {b.left, b.bottom - 1, b.right - 8, b.bottom}, colorAccent);
  }

  if (s.update.phase == updateDownloading)
    label(app, dc, noticeRect, pick(ru, "Downloading update…", "Скачиваем обновление…"), 13, 500, colorAccent,
          alignLeft);
  else if (s.update.phase == updateReady && s.busy)
    label(app, dc, noticeRect,
          pick(ru, "Update ready · restarting after mastering", "Обновление готово · перезапуск после мастеринга"),
          13, 500, colorAccent, alignLeft);

  if (app.focus == hitClose) outline(app, dc, closeRect, colorAccent, false);
  fill(app, dc, {28, 504, 468, 505}, colorLine);
  label(app, dc, {28, 510, 416, 533},
        pick(ru, "LOCAL MASTERING · FILENAMES AND IP LOGGED", "ЛОКАЛЬНЫЙ МАСТЕРИНГ · ЗАПИСЬ ИМЁН ФАЙЛОВ И IP"), 10,
        400, colorMuted, alignLeft);
  label(app, dc, {416, 510, 468, 533}, "v" KAVRIMOT_VERSION_TEXT, 11, 400, colorMuted, alignRight);
}

namespace {

// The paint session of a window: BeginPaint and EndPaint.
class paintSession {
 public:
  explicit paintSession(HWND window) : window_(window), dc_(win::BeginPaint(window, &ps_)) {}
  ~paintSession() { win::EndPaint(window_, &ps_); }
  paintSession(const paintSession&) = delete;
  paintSession& operator=(const paintSession&) = delete;
  HDC dc() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT ps_{};
  HDC dc_;
};

class memoryDC {
 public:
  explicit memoryDC(HDC like) : dc_(win::CreateCompatibleDC(like)) {}
  ~memoryDC() {
    if (dc_) win::DeleteDC(dc_);
  }
  memoryDC(const memoryDC&) = delete;
  memoryDC& operator=(const memoryDC&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

}  // namespace

void paint(appState& app, HWND window) {
  paintSession session(window);
  if (app.restartFonts) {
    dropFonts(app);
    app.restartFonts = false;
  }
  if (!session.dc()) return;
  const int width = scaled(clientWidth, app.dpi);
  const int height = scaled(clientHeight, app.dpi);
  // Declared in order of acquisition, so they are released in reverse.
  memoryDC back(session.dc());
  if (!back.get()) return;
  gdiOwner bitmap(win::CreateCompatibleBitmap(session.dc(), width, height));
  if (!bitmap.get()) return;
  selection chosen(back.get(), bitmap.get());
  win::SetBkMode(back.get(), TRANSPARENT);
  render(app, back.get());
  win::BitBlt(session.dc(), 0, 0, width, height, back.get(), 0, 0, DWORD{SRCCOPY});
}

}  // namespace kavrimot
