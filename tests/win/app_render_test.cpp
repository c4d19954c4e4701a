// render into a memory context, checked at pixels.
#include <gtest/gtest.h>

#include <map>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/draw.h"
#include "app/state.h"
#include "base/text.h"

namespace kavrimot {
namespace {

// A 32-bit top-down bitmap of the client area with its device context.
class canvas {
 public:
  explicit canvas(int dpi) : width_(scaled(clientWidth, dpi)), height_(scaled(clientHeight, dpi)) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
    SetBkMode(dc_, TRANSPARENT);
  }
  ~canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;

  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The colour at a pixel as a COLORREF (0x00BBGGRR).
  uint32_t at(int x, int y) const {
    const uint32_t p = bits_[static_cast<size_t>(y) * width_ + x];  // 0x00RRGGBB in memory order BGRA
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
  std::vector<uint32_t> pixels(const unitRect& r, int dpi) const {
    std::vector<uint32_t> out;
    const RECT s = scaledRect(r, dpi);
    for (int y = s.top; y < s.bottom; ++y)
      for (int x = s.left; x < s.right; ++x) out.push_back(at(x, y));
    return out;
  }

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint32_t* bits_ = nullptr;
};

struct rendered {
  appState app;
  std::unique_ptr<canvas> c;
  int dpi;

  rendered(const batchState& s, int dpiValue = 96, int focus = 0, bool russian = false) : dpi(dpiValue) {
    app.state = s;
    app.dpi = dpiValue;
    app.focus = static_cast<hitTarget>(focus);
    app.russian = russian;
    c = std::make_unique<canvas>(dpiValue);
    render(app, c->dc());
  }
  ~rendered() { deleteCaches(app); }
  // The colour at a point given in 96-dpi units.
  uint32_t at(int x, int y) const { return c->at(scaled(x, dpi), scaled(y, dpi)); }
};

int red(uint32_t c) { return c & 0xFF; }
int blue(uint32_t c) { return (c >> 16) & 0xFF; }

// How far the reddest pixel of an area leans to red: the warning colour
// leans far (255 against 165), the muted grey hardly (158 against 148).
int redLean(const std::vector<uint32_t>& pixels) {
  int lean = 0;
  for (uint32_t p : pixels) lean = std::max(lean, red(p) - blue(p));
  return lean;
}

int textPixels(const std::vector<uint32_t>& pixels, uint32_t background) {
  int n = 0;
  for (uint32_t p : pixels) n += p != background;
  return n;
}

batchState fresh() { return {}; }
batchState results(int saved, int failed) {
  batchState s;
  s.succeeded = saved;
  s.failed = failed;
  for (int i = 0; i < std::min(failed, 15); ++i) s.details.push_back("t.wav\r\nCould not read this file.");
  return s;
}
batchState running(int total, int index, int percent) {
  batchState s;
  s.busy = true;
  s.total = total;
  s.index = index;
  s.percent = percent;
  s.file = "a rather long track name that will not fit on its line at all, however wide.wav";
  s.step = stageClicks;
  return s;
}

TEST(AppRender, PaletteAndFrameAtBothDpis) {
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    rendered r(fresh(), dpi);
    const canvas& c = *r.c;
    EXPECT_EQ(c.width(), dpi == 96 ? 496 : 744);
    EXPECT_EQ(c.height(), dpi == 96 ? 542 : 813);
    // A one-pixel frame at every DPI.
    EXPECT_EQ(c.at(0, 0), colorFrame);
    EXPECT_EQ(c.at(c.width() - 1, c.height() / 2), colorFrame);
    EXPECT_EQ(c.at(c.width() / 2, c.height() - 1), colorFrame);
    EXPECT_EQ(c.at(1, 1), colorBackground);
    EXPECT_EQ(r.at(300, 134), colorLine);        // header separator
    EXPECT_EQ(r.at(300, 504), colorLine);        // footer separator
    EXPECT_EQ(r.at(120, 83), colorAccent);       // under the wordmark
    EXPECT_EQ(r.at(100, 415), colorPanel);       // inside the drop area
    EXPECT_EQ(r.at(300, 140), colorBackground);  // between the separator and the headline
  }
  // At 144 dpi a one-unit line is one or two pixels wide by its position.
  rendered r(fresh(), 144);
  EXPECT_EQ(r.c->at(300, 200), colorBackground);  // separator 134–135: pixels 201 and 202
  EXPECT_EQ(r.c->at(300, 201), colorLine);
  EXPECT_EQ(r.c->at(300, 202), colorLine);
  EXPECT_EQ(r.c->at(300, 203), colorBackground);
  EXPECT_EQ(r.c->at(150, 124), colorBackground);  // wordmark line 83–84: pixel 125 alone
  EXPECT_EQ(r.c->at(150, 125), colorAccent);
  EXPECT_EQ(r.c->at(150, 126), colorBackground);
}

TEST(AppRender, DropBorderIsDashedWhenIdleAndSolidWhenBusy) {
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    rendered idle(fresh(), dpi);
    EXPECT_EQ(idle.at(28, 298), colorLine);   // a dash
    EXPECT_EQ(idle.at(28, 302), colorPanel);  // the gap after it
    EXPECT_EQ(idle.at(33, 297), colorPanel);  // top edge: dash 28–32, gap 32–35
    EXPECT_EQ(idle.at(30, 297), colorLine);
    rendered busy(running(1, 0, 0), dpi);
    EXPECT_EQ(busy.at(28, 298), colorLine);
    EXPECT_EQ(busy.at(28, 302), colorLine);
    EXPECT_EQ(busy.at(33, 297), colorLine);
    EXPECT_EQ(busy.at(467, 340), colorLine);
  }
}

TEST(AppRender, FocusMarks) {
  struct mark {
    int focus;
    int x, y;  // a pixel of the mark
  };
  const mark marks[] = {
      {1, 24, 60},    // wordmark outline, left edge
      {2, 28, 298},   // drop area border, a dash
      {3, 200, 451},  // link underlines
      {4, 400, 451},
      {5, 200, 476},
      {6, 400, 476},
      {7, 434, 30},   // close button outline
      {8, 467, 270},  // results line outline, right edge
  };
  for (const mark& m : marks) {
    SCOPED_TRACE(m.focus);
    rendered with(results(1, 2), 96, m.focus);
    rendered without(results(1, 2), 96, 0);
    EXPECT_EQ(with.at(m.x, m.y), colorAccent);
    EXPECT_NE(without.at(m.x, m.y), colorAccent);
  }
  // No mark for the drop area during a batch, nor for the results line
  // without failures.
  EXPECT_EQ(rendered(running(1, 0, 0), 96, 2).at(28, 298), colorLine);
  EXPECT_EQ(rendered(results(3, 0), 96, 8).at(467, 270), colorBackground);
  // The link underline stops 8 units before the row's end.
  EXPECT_EQ(rendered(fresh(), 96, 3).at(226, 451), colorBackground);
}

TEST(AppRender, ResultsLineTurnsToTheWarningColourWhenATrackFailed) {
  const auto summaryLean = [](const batchState& s) {
    rendered r(s);
    return redLean(r.c->pixels(summaryRect, 96));
  };
  EXPECT_LT(summaryLean(fresh()), 25);
  EXPECT_LT(summaryLean(results(2, 0)), 25);
  EXPECT_GT(summaryLean(results(0, 2)), 45);
  EXPECT_GT(summaryLean(results(5, 20)), 45);
  // During a batch the formats line is shown, whatever the last batch did.
  batchState busy = running(2, 0, 10);
  busy.failed = 0;
  EXPECT_LT(summaryLean(busy), 25);
}

TEST(AppRender, FourShapes) {
  // Fresh and results: the invitation, no progress bars.
  for (const batchState& s : {fresh(), results(1, 1)}) {
    rendered r(s);
    EXPECT_GT(textPixels(r.c->pixels({28, 342, 468, 376}, 96), colorPanel), 100);  // "Drop tracks here"
    EXPECT_EQ(r.at(100, 374), colorPanel);
  }
  // One track at 50 %: file, stage and bar from y = 321; no batch line.
  {
    rendered r(running(1, 0, 50));
    EXPECT_EQ(r.at(50, 374), colorAccent);   // bar at 321 + 51
    EXPECT_EQ(r.at(446, 374), colorLine);    // its unfilled end
    EXPECT_EQ(textPixels(r.c->pixels({46, 306, 450, 320}, 96), colorPanel), 0);
    EXPECT_GT(textPixels(r.c->pixels({46, 321, 450, 346}, 96), colorPanel), 50);  // the file name
  }
  // Three tracks, the second at 50 %: overall (100 + 50) / 3 = 50.
  {
    rendered r(running(3, 1, 50));
    EXPECT_EQ(r.at(247, 331), colorAccent);  // batch bar: 46 + 404 × 50 / 100 = 248
    EXPECT_EQ(r.at(248, 331), colorLine);
    EXPECT_EQ(r.at(247, 394), colorAccent);  // track bar at 341 + 51
    EXPECT_EQ(r.at(248, 394), colorLine);
    EXPECT_EQ(r.at(100, 374), colorPanel);   // nothing where the one-track bar would be
    EXPECT_GT(textPixels(r.c->pixels({46, 306, 398, 325}, 96), colorPanel), 50);  // "Batch · track 2 of 3"
  }
  // A name longer than its line stays on the line: nothing below it.
  {
    rendered r(running(1, 0, 0));
    EXPECT_EQ(textPixels(r.c->pixels({46, 346, 450, 347}, 96), colorPanel), 0);
    EXPECT_GT(textPixels(r.c->pixels({440, 321, 450, 346}, 96), colorPanel), 0);  // runs to the end: ellipsis
  }
}

TEST(AppRender, UpdateNotice) {
  const auto noticePixels = [](uint8_t phase, bool busy) {
    batchState s = busy ? running(1, 0, 0) : fresh();
    s.update.phase = phase;
    rendered r(s);
    return textPixels(r.c->pixels(noticeRect, 96), colorBackground);
  };
  EXPECT_GT(noticePixels(updateDownloading, false), 50);
  EXPECT_GT(noticePixels(updateReady, true), 50);
  EXPECT_EQ(noticePixels(updateReady, false), 0);
  EXPECT_EQ(noticePixels(updateAvailable, true), 0);
  EXPECT_EQ(noticePixels(updateFailed, false), 0);
}

TEST(AppRender, BothLanguagesDrawTheirOwnTexts) {
  rendered en(results(1, 1), 96, 0, false);
  rendered ru(results(1, 1), 96, 0, true);
  for (const unitRect& area : {unitRect{28, 163, 468, 215}, unitRect{28, 342, 468, 376}, unitRect{28, 263, 468, 286},
                               unitRect{28, 510, 416, 533}}) {
    const auto a = en.c->pixels(area, 96);
    const auto b = ru.c->pixels(area, 96);
    EXPECT_GT(textPixels(b, area.top == 342 ? colorPanel : colorBackground), 30);
    EXPECT_NE(a, b) << area.top;
  }
  // The version does not change with the language.
  EXPECT_EQ(en.c->pixels({416, 510, 468, 533}, 96), ru.c->pixels({416, 510, 468, 533}, 96));
}

TEST(AppRender, DrawingObjectsAreCachedAndFontsDroppedAfterADpiChange) {
  rendered r(results(1, 1));
  const drawingCache& objects = cache(r.app);
  const auto fontHandles = [&] {
    std::map<std::pair<int, int>, HGDIOBJ> handles;
    for (const auto& [key, f] : objects.fonts) handles[key] = f.get();
    return handles;
  };
  const auto brushes = objects.brushes.size();
  const auto fonts = fontHandles();
  EXPECT_EQ(brushes, 5u);  // one per filled colour: background, frame, accent, line, panel
  render(r.app, r.c->dc());
  EXPECT_EQ(fontHandles(), fonts);  // no new font on a second render
  EXPECT_EQ(objects.brushes.size(), brushes);
  dropFonts(r.app);
  EXPECT_TRUE(objects.fonts.empty());
  EXPECT_EQ(objects.brushes.size(), brushes);
}

// The last glyph drawn in an area: the ink right of the last gap of three
// blank columns, as a pixel rectangle; empty when the area has no ink.
RECT lastGlyph(const canvas& c, RECT area, uint32_t background) {
  const auto inked = [&](int x, int y) { return c.at(x, y) != background; };
  const auto column = [&](int x) {
    for (int y = area.top; y < area.bottom; ++y)
      if (inked(x, y)) return true;
    return false;
  };
  int right = area.right - 1;
  while (right >= area.left && !column(right)) --right;
  if (right < area.left) return RECT{0, 0, 0, 0};
  int left = right;
  for (int blank = 0; left > area.left && blank < 3;) {
    --left;
    blank = column(left) ? 0 : blank + 1;
  }
  while (!column(left)) ++left;
  RECT r{left, area.bottom, right + 1, area.top};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (inked(x, y)) {
        r.top = std::min<LONG>(r.top, y);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
  return r;
}

// A missing-glyph box: ink along all four edges of the glyph's rectangle
// and none in its middle.
bool looksLikeBox(const canvas& c, RECT g, uint32_t background) {
  const int w = g.right - g.left, h = g.bottom - g.top;
  if (w < 3 || h < 6) return false;
  const auto inked = [&](int x, int y) { return c.at(x, y) != background; };
  int top = 0, bottom = 0, left = 0, right = 0;
  for (int x = g.left; x < g.right; ++x) {
    top += inked(x, g.top);
    bottom += inked(x, g.bottom - 1);
  }
  for (int y = g.top; y < g.bottom; ++y) {
    left += inked(g.left, y);
    right += inked(g.right - 1, y);
  }
  const bool edges = top * 5 >= w * 4 && bottom * 5 >= w * 4 && left * 5 >= h * 4 && right * 5 >= h * 4;
  return edges && !inked((g.left + g.right) / 2, (g.top + g.bottom) / 2);
}

// Where the window draws its arrows: the area and its background.
struct arrowArea {
  unitRect area;
  uint32_t background;
};
const arrowArea arrowAreas[] = {
    {{30, 307, 466, 342}, colorPanel},  // ↥ over the invitation, inside the border
    {linkButtons[0], colorBackground},  // "…  ↗" after each link
    {linkButtons[1], colorBackground},
    {linkButtons[2], colorBackground},
    {linkButtons[3], colorBackground},
    {summaryRect, colorBackground},     // "Failed: 2  ↗"
};

// The window's face under test lacks the arrows (Wine's substitute for it
// always does), so the checks below see the fallback at work.
bool faceLacks(appState& app, HDC dc, const wchar_t* text, int size, int weight) {
  const HGDIOBJ previous = SelectObject(dc, font(app, size, weight));
  WORD glyph = 0;
  const bool lacks = GetGlyphIndicesW(dc, text, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph == 0xFFFF;
  SelectObject(dc, previous);
  return lacks;
}

// The arrows drawn without any fallback, as the system draws them: boxes.
TEST(AppRender, TheFacesOwnArrowsAreBoxes) {
  rendered r(fresh(), 96);
  ASSERT_TRUE(faceLacks(r.app, r.c->dc(), L"\u2197", 15, 500));
  ASSERT_TRUE(faceLacks(r.app, r.c->dc(), L"\u21A5", 27, 500));
  canvas plain(96);
  SelectObject(plain.dc(), font(r.app, 15, 500));
  SetTextColor(plain.dc(), colorText);
  RECT area = scaledRect(linkButtons[3], 96);
  DrawTextW(plain.dc(), L"Website  \u2197", -1, &area, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_TRUE(looksLikeBox(plain, lastGlyph(plain, area, 0), 0));
}

TEST(AppRender, NoMissingGlyphBoxAtEitherDpiInEitherLanguage) {
  struct faces {
    std::vector<std::wstring> saved = glyphFallbackFaces();
    ~faces() { glyphFallbackFaces() = saved; }
  } restore;
  // With the fallback faces, and with none (the arrows then drawn as shapes).
  for (bool withFaces : {true, false}) {
    glyphFallbackFaces() = withFaces ? restore.saved : std::vector<std::wstring>{};
    for (int dpi : {96, 144})
      for (bool russian : {false, true}) {
        SCOPED_TRACE(testing::Message() << "faces " << withFaces << " dpi " << dpi << " russian " << russian);
        rendered r(results(1, 2), dpi, 0, russian);
        for (const arrowArea& a : arrowAreas) {
          const RECT g = lastGlyph(*r.c, scaledRect(a.area, dpi), a.background);
          EXPECT_GT(g.right - g.left, scaled(4, dpi)) << a.area.left << "," << a.area.top;
          EXPECT_GT(g.bottom - g.top, scaled(4, dpi)) << a.area.left << "," << a.area.top;
          EXPECT_FALSE(looksLikeBox(*r.c, g, a.background)) << a.area.left << "," << a.area.top;
          // Drawn in the accent (or, on the results line, the warning) colour.
          bool accent = false;
          for (int y = g.top; y < g.bottom; ++y)
            for (int x = g.left; x < g.right; ++x)
              accent = accent || r.c->at(x, y) == colorAccent || r.c->at(x, y) == colorWarning;
          EXPECT_TRUE(accent) << a.area.left << "," << a.area.top;
        }
      }
  }
}

TEST(AppRender, TextsTheFaceCanShowAreDrawnAsBefore) {
  struct sample {
    const char* text;
    int size, weight;
    labelAlignment alignment;
  };
  const sample samples[] = {
      {"Drop tracks here", 24, 600, alignCenter},
      {"Перетащите треки сюда", 24, 600, alignCenter},
      {"WAV / MP3 / M4A   →   WAV", 13, 400, alignLeft},
      {"a rather long track name that will not fit on its line at all, however wide.wav", 17, 600, alignLeft},
  };
  for (int dpi : {96, 144})
    for (const sample& t : samples) {
      SCOPED_TRACE(t.text);
      appState app;
      app.dpi = dpi;
      canvas ours(dpi), plain(dpi);
      const unitRect area{46, 321, 450, 346};
      label(app, ours.dc(), area, t.text, t.size, t.weight, colorText, t.alignment);
      SelectObject(plain.dc(), font(app, t.size, t.weight));
      SetTextColor(plain.dc(), colorText);
      RECT r = scaledRect(area, dpi);
      const std::wstring w = std::wstring(reinterpret_cast<const wchar_t*>(utf16(t.text)->c_str()));
      DrawTextW(plain.dc(), w.c_str(), -1, &r,
                static_cast<UINT>(t.alignment) | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      EXPECT_EQ(ours.pixels(area, dpi), plain.pixels(area, dpi));
      deleteCaches(app);
    }
}

}  // namespace
}  // namespace kavrimot
