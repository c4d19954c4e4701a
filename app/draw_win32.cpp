/*
 * Draws the window's client area, with the layout kept in 96-dpi units and turned into pixels as
 * each piece is drawn. paint prepares a back buffer, render fills it from one state snapshot, and
 * the result is copied to the screen in one step. Text goes through labelAt, which lets DrawTextW
 * draw it when the window's face has the characters and otherwise splits it into runs of fallback
 * fonts and drawn arrows. Fonts, brushes, pens and fallback choices live in the cache held by
 * appState, so the handles passed around are borrowed and must not be deleted by their users.
 */
#include <algorithm>

#include "app/api_win32.h"
#include "app/config.h"
#include "app/draw.h"
#include "app/texts.h"
#include "audio/errors.h"
#include "platform/win32/wide.h"

namespace kavrimot {

// Rectangles that share an edge value also share the pixel edge, so no gap opens between them. At
// 144 dpi the edge 29 becomes (29 * 144 + 48) / 96 = 44 wherever it occurs.
RECT scaledRect(const unitRect& r, int dpi) {
  return RECT{scaled(r.left, dpi), scaled(r.top, dpi), scaled(r.right, dpi), scaled(r.bottom, dpi)};
}

// The point is in pixels. The left and top edges belong to the rectangle and the right and bottom
// edges do not: at 96 dpi closeRect covers x from 434 to 475.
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
  // A COLORREF holds blue in its high byte and red in its low one, so the palette constants read
  // backwards from web colours: colorAccent 0x86F8D9 is red D9, green F8, blue 86.
  gdiOwner b(win::CreateSolidBrush(static_cast<COLORREF>(color)));
  // A failure is not stored, so the next call for this colour tries again.
  if (!b) return nullptr;
  return static_cast<HBRUSH>(brushes.emplace(color, std::move(b)).first->second.get());
}

HFONT font(appState& app, int size, int weight) {
  auto& fonts = cache(app).fonts;
  // The size in the key is unscaled and the DPI is not part of it. After app.dpi changes the fonts
  // must be dropped, or the old pixel heights would still be found here.
  const auto key = std::make_pair(size, weight);
  auto it = fonts.find(key);
  if (it != fonts.end()) return static_cast<HFONT>(it->second.get());
  // A negative height asks for the character height, not the cell height.
  gdiOwner f(win::CreateFontW(-scaled(size, app.dpi), 0, 0, 0, weight, 0u, 0u, 0u, DWORD{DEFAULT_CHARSET}, DWORD{0},
                              DWORD{0}, DWORD{CLEARTYPE_QUALITY}, DWORD{0}, L"Segoe UI"));
  if (!f) return nullptr;
  return static_cast<HFONT>(fonts.emplace(key, std::move(f)).first->second.get());
}

// Brushes and pens stay, since they are keyed by colour and pixel width, and so do the fallback
// choices, which depend on the characters a face has and not on its size.
void dropFonts(appState& app) {
  cache(app).fonts.clear();
  cache(app).fallbackFonts.clear();
}

std::vector<std::wstring>& glyphFallbackFaces() {
  // Symbol faces of Windows first, then faces that other systems' fonts
  // (Wine's among them) answer to.
  static std::vector<std::wstring> faces{L"Segoe UI Symbol", L"Cambria Math", L"Lucida Sans Unicode",
                                         L"Arial Unicode MS", L"DejaVu Sans"};
  // The cached fallback fonts and choices refer to faces by their place in this list, so
  // reordering it once something has been drawn would leave them pointing at the wrong names.
  return faces;
}

void deleteCaches(appState& app) { app.drawing.reset(); }

void fill(appState& app, HDC dc, const unitRect& r, uint32_t color) {
  const RECT s = scaledRect(r, app.dpi);
  win::FillRect(dc, &s, brush(app, color));
}

// Built from filled strips one unit thick that lie inside the rectangle, so the frame does not
// spill over its neighbours.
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
    // The last dash is cut at the corner: a side from 0 to 10 gets dashes 0 to 4 and 7 to 10, not
    // 7 to 11.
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
  // With a null object the context is left alone and the destructor has nothing to restore. The
  // selected object must outlive this one, because GDI objects should not be deleted while a
  // context still holds them.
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

// DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX shows an ampersand in a file
// name as it is instead of underlining the next character.
constexpr UINT labelFlags = DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;

// The characters the selected font cannot show, as GDI marks them; the
// halves of a surrogate pair are left to the system's own fallback.
std::vector<bool> missingGlyphs(HDC dc, const std::wstring& text) {
  std::vector<bool> missing(text.size(), false);
  if (text.empty()) return missing;
  std::vector<WORD> glyphs(text.size());
  // The answer is for the font now selected into dc, so callers select it first. If the call
  // fails, nothing is reported missing and the label takes the plain DrawTextW path.
  if (win::GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                            DWORD{GGI_MARK_NONEXISTING_GLYPHS}) == GDI_ERROR)
    return missing;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    missing[i] = glyphs[i] == 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF);
  }
  return missing;
}

// This list and the switch in drawShape belong together: a character added here without its own
// case there would be drawn as an upwards arrow.
bool drawnShape(wchar_t c) { return c == L'\u21A5' || c == L'\u2197' || c == L'\u2192' || c == L'\u2191'; }

// The face is used as an index without a check, so callers must first rule out the -1 that
// fallbackFace can return.
HFONT fallbackFont(appState& app, int face, int size, int weight) {
  auto& fonts = cache(app).fallbackFonts;
  const auto key = std::make_tuple(face, size, weight);
  auto it = fonts.find(key);
  if (it != fonts.end()) return static_cast<HFONT>(it->second.get());
  gdiOwner f(win::CreateFontW(-scaled(size, app.dpi), 0, 0, 0, weight, 0u, 0u, 0u, DWORD{DEFAULT_CHARSET}, DWORD{0},
                              DWORD{0}, DWORD{CLEARTYPE_QUALITY}, DWORD{0},
                              glyphFallbackFaces()[static_cast<size_t>(face)].c_str()));
  if (!f) return nullptr;
  return static_cast<HFONT>(fonts.emplace(key, std::move(f)).first->second.get());
}

// The place of the first fallback face that has the character, or -1.
int fallbackFace(appState& app, HDC dc, wchar_t c, int size, int weight) {
  auto& known = cache(app).fallbackFor;
  // The size is left out because it does not decide which characters a face has; it only picks the
  // font used for the test.
  const auto key = std::make_pair(c, weight);
  if (auto it = known.find(key); it != known.end()) return it->second;
  int found = -1;
  const int faces = static_cast<int>(glyphFallbackFaces().size());
  for (int face = 0; face < faces && found < 0; ++face) {
    const HFONT f = fallbackFont(app, face, size, weight);
    if (!f) continue;
    const HGDIOBJ previous = win::SelectObject(dc, f);
    // CreateFontW succeeds even for a face that is not installed, with the system substituting
    // another, so the glyph test and not the creation decides whether the face will do.
    if (!missingGlyphs(dc, std::wstring(1, c))[0]) found = face;
    win::SelectObject(dc, previous);
  }
  // A result of -1 is stored too, which spares later paints the search through the whole list.
  known[key] = found;
  return found;
}

HPEN shapePen(appState& app, uint32_t color, int width) {
  auto& pens = cache(app).pens;
  const auto key = std::make_pair(color, width);
  if (auto it = pens.find(key); it != pens.end()) return static_cast<HPEN>(it->second.get());
  LOGBRUSH b{BS_SOLID, static_cast<COLORREF>(color), 0};
  // The strokes of an arrow are drawn separately, and square caps lengthen each by half its width
  // so that they close up where they meet at the tip.
  gdiOwner pen(win::ExtCreatePen(DWORD{PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE | PS_JOIN_MITER},
                                 static_cast<DWORD>(width), &b, DWORD{0}, static_cast<const DWORD*>(nullptr)));
  if (!pen) return nullptr;
  return static_cast<HPEN>(pens.emplace(key, std::move(pen)).first->second.get());
}

// A piece of a label: characters of one font, or one drawn shape.
struct textRun {
  std::wstring text;
  HFONT font = nullptr;  // null: a drawn shape
  int width = 0;
};

struct shapeMetrics {
  int em;       // the character height in pixels
  int advance;  // the width a drawn shape takes
  int stroke;   // its line width
};

// Measures the font selected into dc, which must be the label's primary font. For an em of 20 and
// weight 500 the advance is (1440 + 50) / 100 = 14 and the stroke (10000 + 2500) / 5000 = 2. The
// lower bounds keep the sizes usable for tiny fonts or when no metrics were obtained.
shapeMetrics shapeMetricsOf(HDC dc, int weight) {
  TEXTMETRICW tm{};
  win::GetTextMetricsW(dc, &tm);
  const int em = std::max(1, static_cast<int>(tm.tmHeight - tm.tmInternalLeading));
  return {em, std::max(2, (em * 72 + 50) / 100), std::max(1, (em * weight + 2500) / 5000)};
}

void drawShape(appState& app, HDC dc, wchar_t c, int x, int baseline, const shapeMetrics& m, uint32_t color) {
  const HPEN pen = shapePen(app, color, m.stroke);
  if (!pen) return;
  const HGDIOBJ previous = win::SelectObject(dc, pen);
  // d is the arrow's reach and h the length of its head strokes along each axis. With an em of 20
  // and an advance of 14, d is 10 and h is 6, and the north east arrow runs from (x + 2, baseline
  // - 1) to (x + 12, baseline - 11).
  const int d = std::max(2, m.em / 2);
  const int h = std::max(1, d * 3 / 5);
  const auto line = [&](int x0, int y0, int x1, int y1) {
    win::MoveToEx(dc, x0, y0, static_cast<POINT*>(nullptr));
    win::LineTo(dc, x1, y1);
  };
  const int cx = x + m.advance / 2;
  const int top = baseline - m.em * 7 / 10;
  switch (c) {
    case L'\u2197': {  // north east arrow
      const int left = x + (m.advance - d) / 2, bottom = baseline - m.em / 20;
      line(left, bottom, left + d, bottom - d);
      line(left + d - h, bottom - d, left + d, bottom - d);
      line(left + d, bottom - d, left + d, bottom - d + h);
      break;
    }
    case L'\u2192': {  // rightwards arrow
      const int y = baseline - m.em * 3 / 10, left = x + (m.advance - d) / 2;
      line(left, y, left + d, y);
      line(left + d - h, y - h, left + d, y);
      line(left + d, y, left + d - h, y + h);
      break;
    }
    default: {  // upwards arrow, from a bar for U+21A5
      // The bar is raised by half its stroke so that its lower edge, not its middle, rests on the
      // baseline.
      const int bottom = c == L'\u21A5' ? baseline - m.stroke / 2 : baseline;
      line(cx, bottom, cx, top);
      line(cx - h, top + h, cx, top);
      line(cx, top, cx + h, top + h);
      if (c == L'\u21A5') line(cx - d / 2, bottom, cx + d / 2, bottom);
      break;
    }
  }
  win::SelectObject(dc, previous);
}

// The runs of a text whose characters the primary font partly lacks.
std::vector<textRun> runsOf(appState& app, HDC dc, const std::wstring& text, const std::vector<bool>& missing,
                            HFONT primary, int size, int weight, const shapeMetrics& m) {
  std::vector<textRun> runs;
  for (size_t i = 0; i < text.size(); ++i) {
    HFONT f = primary;
    if (missing[i]) {
      const int face = fallbackFace(app, dc, text[i], size, weight);
      // A face that has the character wins, then a drawn shape, marked by a null font. A character
      // with neither stays with the primary font.
      f = face >= 0 ? fallbackFont(app, face, size, weight) : (drawnShape(text[i]) ? nullptr : primary);
    }
    // Neighbours in the same font share a run, while a drawn shape always starts its own: two
    // letters, two arrows and a letter give four runs.
    if (!f || runs.empty() || runs.back().font != f) runs.push_back({std::wstring(), f, 0});
    runs.back().text.push_back(text[i]);
  }
  for (textRun& r : runs) {
    if (!r.font) {
      r.width = m.advance * static_cast<int>(r.text.size());
      continue;
    }
    // Each run is measured in its own font, since drawMixed places the next run by this width.
    const HGDIOBJ previous = win::SelectObject(dc, r.font);
    SIZE extent{};
    win::GetTextExtentPoint32W(dc, r.text.c_str(), static_cast<int>(r.text.size()), &extent);
    win::SelectObject(dc, previous);
    r.width = static_cast<int>(extent.cx);
  }
  return runs;
}

int widthOf(const std::vector<textRun>& runs) {
  int w = 0;
  for (const textRun& r : runs) w += r.width;
  return w;
}

// One line as DrawTextW lays it out (aligned, vertically centred, cut with
// an ellipsis at the end), its pieces each in a font that has them.
void drawMixed(appState& app, HDC dc, RECT s, std::wstring text, std::vector<bool> missing, HFONT primary, int size,
               int weight, uint32_t color, labelAlignment alignment) {
  // Both sets of metrics come from the primary font, which labelAt has selected, so shapes and
  // fallback runs share its baseline and scale.
  const shapeMetrics m = shapeMetricsOf(dc, weight);
  TEXTMETRICW tm{};
  win::GetTextMetricsW(dc, &tm);
  const int room = static_cast<int>(s.right - s.left);
  std::vector<textRun> runs = runsOf(app, dc, text, missing, primary, size, weight, m);
  // A text "abc" that is too wide is tried as "ab…", then "a…", then "…". The fonts are chosen and
  // the widths measured anew each time, because dropping a character can remove a whole run.
  while (widthOf(runs) > room && !text.empty()) {
    // Shortened from the end until the text and an ellipsis fit.
    if (text.back() == L'\u2026') text.pop_back();
    if (!text.empty()) text.pop_back();
    // The marks must keep one entry per character of the text, as runsOf reads both by the same
    // index.
    missing.resize(text.size());
    text.push_back(L'\u2026');
    missing.push_back(false);
    runs = runsOf(app, dc, text, missing, primary, size, weight, m);
    // A lone ellipsis is kept even if it is too wide. Without this exit the loop would remove it
    // and put it back forever.
    if (text.size() == 1) break;
  }
  const int width = widthOf(runs);
  int x = static_cast<int>(s.left);
  if (alignment == alignCenter) x += (room - width) / 2;
  if (alignment == alignRight) x = static_cast<int>(s.right) - width;
  // Centres the primary font's cell and steps down to its baseline: in a rectangle 24 pixels high,
  // a cell of 20 with an ascent of 16 puts the baseline 2 + 16 = 18 below the top.
  const int baseline = static_cast<int>(s.top) + (static_cast<int>(s.bottom - s.top) - static_cast<int>(tm.tmHeight)) / 2 +
                       static_cast<int>(tm.tmAscent);
  // ExtTextOutW then takes its y as the baseline, which lines up fonts of different heights. This
  // is set before SaveDC, so RestoreDC does not undo it and it is put back separately at the end.
  const UINT align = win::SetTextAlign(dc, UINT{TA_LEFT | TA_BASELINE});
  const int saved = win::SaveDC(dc);
  // Keeps an overhanging glyph or stroke inside the label's rectangle; RestoreDC lifts the
  // clipping again.
  win::IntersectClipRect(dc, int{s.left}, int{s.top}, int{s.right}, int{s.bottom});
  for (const textRun& r : runs) {
    if (r.font) {
      const HGDIOBJ previous = win::SelectObject(dc, r.font);
      win::ExtTextOutW(dc, x, baseline, UINT{0}, static_cast<const RECT*>(nullptr), r.text.c_str(),
                       static_cast<UINT>(r.text.size()), static_cast<const INT*>(nullptr));
      win::SelectObject(dc, previous);
    } else {
      for (size_t i = 0; i < r.text.size(); ++i) drawShape(app, dc, r.text[i], x + m.advance * static_cast<int>(i), baseline, m, color);
    }
    x += r.width;
  }
  win::RestoreDC(dc, saved);
  win::SetTextAlign(dc, align);
}

// A label in a rectangle already in pixels. Where the face has every
// character, DrawTextW draws it alone, exactly as it always has.
void labelAt(appState& app, HDC dc, RECT s, const std::string& text, int size, int weight, uint32_t color,
             labelAlignment alignment) {
  auto w = platform::wide(text);
  if (!w) return;  // a text with NUL is not drawn
  const HFONT primary = font(app, size, weight);
  selection chosen(dc, primary);
  win::SetTextColor(dc, static_cast<COLORREF>(color));
  // Must follow the selection above, since the test looks at the font in the context. If no font
  // could be created, the text is drawn below in whatever font the context already has.
  std::vector<bool> missing = missingGlyphs(dc, *w);
  if (primary && std::find(missing.begin(), missing.end(), true) != missing.end()) {
    drawMixed(app, dc, s, *w, std::move(missing), primary, size, weight, color, alignment);
    return;
  }
  // The cast works because the values of labelAlignment, 0, 1 and 2, equal DT_LEFT, DT_CENTER and
  // DT_RIGHT.
  win::DrawTextW(dc, w->c_str(), -1, &s, static_cast<UINT>(alignment) | labelFlags);
}

// The drawn width of a one-line text in pixels.
int textWidth(appState& app, HDC dc, const std::string& text, int size, int weight) {
  auto w = platform::wide(text);
  if (!w) return 0;
  selection chosen(dc, font(app, size, weight));
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT widens the rectangle to the text and draws nothing. Fallback faces are not
  // considered, so the width holds for characters that the window's face has.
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
  // Rounded down in 96-dpi units: 1 percent of a bar 404 wide gives 4. The percentage is not
  // clamped, so it has to lie between 0 and 100 for the bar to stay on its track.
  const int w = (right - left) * percent / 100;
  if (w > 0) fill(app, dc, {left, top, left + w, top + 5}, colorAccent);
}

namespace {

void renderSummary(appState& app, HDC dc, const batchState& s, bool ru) {
  // The supported formats fill this line while a batch runs and until some file has succeeded or
  // failed.
  if (s.busy || s.succeeded + s.failed < 1) {
    label(app, dc, summaryRect, texts::formats(), 13, 400, colorMuted, alignLeft);
  } else {
    // With failures the line ends in an arrow: it opens their details.
    const bool failures = s.failed >= 1;
    label(app, dc, summaryRect, texts::results(s, ru) + (failures ? "  ↗" : ""), 13, 400,
          failures ? colorWarning : colorMuted, alignLeft);
  }
  // The condition matches the one for the arrow, so the focus frame appears just when there are
  // failure details to open.
  if (app.focus == hitFailures && s.failed > 0 && !s.busy) outline(app, dc, summaryRect, colorAccent, false);
}

void renderDropArea(appState& app, HDC dc, const batchState& s, bool ru) {
  fill(app, dc, dropRect, colorPanel);
  // The frame is dashed while files can be dropped and solid during work, when the focus colour is
  // withheld as well.
  outline(app, dc, dropRect, app.focus == hitDropArea && !s.busy ? colorAccent : colorLine, !s.busy);
  if (!s.busy) {
    label(app, dc, {28, 307, 468, 344}, "↥", 27, 500, colorAccent, alignCenter);
    label(app, dc, {28, 342, 468, 376}, texts::dropTitle(ru), 24, 600,
          colorText, alignCenter);
    label(app, dc, {28, 377, 468, 403}, texts::dropHint(ru), 15, 400, colorMuted, alignCenter);
    return;
  }
  // The top of the current file's block. A batch of two or more puts its own line and bar above
  // and moves the block from 321 to 341; the lower bar then ends at 341 + 51 + 5 = 397, still
  // inside dropRect, which ends at 421.
  int y = 321;
  if (s.total >= 2) {
    const int overall = texts::overallPercent(s);
    label(app, dc, {46, 306, 398, 325}, texts::batchLine(s, ru), 13, 500, colorMuted, alignLeft);
    label(app, dc, {398, 306, 450, 325}, texts::percent(overall), 13, 500, colorAccent, alignRight);
    progressBar(app, dc, 46, 329, 450, overall);
    y = 341;
  }
  label(app, dc, {46, y, 450, y + 25}, s.file, 17, 600, colorText, alignLeft);
  label(app, dc, {46, y + 26, 398, y + 46}, stageLabel(s.step, ru), 13, 400, colorMuted, alignLeft);
  label(app, dc, {398, y + 26, 450, y + 46}, texts::percent(s.percent), 13, 500, colorAccent, alignRight);
  progressBar(app, dc, 46, y + 51, 450, s.percent);
}

}  // namespace

void render(appState& app, HDC dc) {
  // The helpers below are handed this same snapshot, so one frame does not mix counts and
  // percentages from different moments.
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
  // In pixels, because the measured width is. At 96 dpi a "ka" 30 wide gives max(54, 58) = 58, and
  // one 24 wide gives max(54, 52) = 54. The next call therefore uses labelAt, which does not scale
  // again.
  const int restLeft = std::max(scaled(54, app.dpi), scaled(28, app.dpi) + textWidth(app, dc, "ka", 38, 800));
  labelAt(app, dc, RECT{restLeft, scaled(34, app.dpi), scaled(248, app.dpi), scaled(89, app.dpi)}, "vrimot", 38, 800,
          colorText, alignLeft);
  fill(app, dc, {29, 83, 186, 84}, colorAccent);
  if (app.focus == hitLogo) outline(app, dc, logoRect, colorAccent, false);
  label(app, dc, {28, 91, 468, 113}, texts::subtitle(ru), 12, 500, colorMuted,
        alignLeft);
  label(app, dc, closeRect, "×", 23, 400, colorText, alignCenter);
  fill(app, dc, {28, 134, 468, 135}, colorLine);

  label(app, dc, {28, 163, 468, 215}, texts::headline(ru), 34, 600, colorText,
        alignLeft);
  label(app, dc, {28, 215, 468, 253}, texts::subline(ru), 26, 400, colorMuted, alignLeft);

  renderSummary(app, dc, s, ru);
  renderDropArea(app, dc, s, ru);

  for (int r = 0; r < 4; ++r) {
    const unitRect& b = linkButtons[r];
    label(app, dc, b, std::string(texts::linkLabel(r, ru)) + "  ↗", 15, 500, colorAccent, alignLeft);
    // Relies on the four link values of the focus being consecutive from hitDonation on, in the
    // order of linkButtons.
    if (app.focus == hitDonation + r) fill(app, dc, {b.left, b.bottom - 1, b.right - 8, b.bottom}, colorAccent);
  }

  // An empty string means there is no notice; the pointer itself is read at once and must not be
  // null.
  if (const char* notice = texts::notice(s, ru); *notice)
    label(app, dc, noticeRect, notice, 13, 500, colorAccent, alignLeft);

  if (app.focus == hitClose) outline(app, dc, closeRect, colorAccent, false);
  fill(app, dc, {28, 504, 468, 505}, colorLine);
  label(app, dc, {28, 510, 416, 533}, texts::footer(ru), 10, 400, colorMuted, alignLeft);
  label(app, dc, {416, 510, 468, 533}, texts::version(), 11, 400, colorMuted, alignRight);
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
  // Must stay declared before dc_: members are initialised in this order, and clearing the
  // structure after BeginPaint had filled it would leave EndPaint with empty data.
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
  // Done before anything is drawn, while no cached font is selected into a context; render then
  // creates the fonts again at the current DPI.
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
  // Made from the screen's context, because a new memory context holds a monochrome bitmap and one
  // compatible with it would have no colours.
  gdiOwner bitmap(win::CreateCompatibleBitmap(session.dc(), width, height));
  if (!bitmap.get()) return;
  // Declared after the bitmap so that the bitmap is deselected before its owner deletes it.
  selection chosen(back.get(), bitmap.get());
  // Text then leaves the pixels between its strokes alone, so the panel and background filled
  // earlier show through.
  win::SetBkMode(back.get(), TRANSPARENT);
  render(app, back.get());
  win::BitBlt(session.dc(), 0, 0, width, height, back.get(), 0, 0, DWORD{SRCCOPY});
}

}  // namespace kavrimot
