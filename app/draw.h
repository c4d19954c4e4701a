// Drawing the window: the palette, the layout in 96-dpi units, the cached
// drawing objects and the whole client area rendered into a back buffer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/state.h"
#include "platform/win32/owner.h"

namespace kavrimot {

inline constexpr uint32_t colorBackground = 0x101110;
inline constexpr uint32_t colorPanel = 0x161C18;
inline constexpr uint32_t colorLine = 0x31413A;
inline constexpr uint32_t colorFrame = 0x505050;
inline constexpr uint32_t colorMuted = 0x94A79E;
inline constexpr uint32_t colorText = 0xEBF3F1;
inline constexpr uint32_t colorAccent = 0x86F8D9;
inline constexpr uint32_t colorWarning = 0xA5C1FF;

inline constexpr int clientWidth = 496;
inline constexpr int clientHeight = 542;

// A rectangle in 96-dpi units.
struct unitRect {
  int left;
  int top;
  int right;
  int bottom;
};

inline constexpr unitRect logoRect{24, 34, 196, 89};
inline constexpr unitRect closeRect{434, 27, 476, 70};
inline constexpr unitRect summaryRect{28, 263, 468, 286};
inline constexpr unitRect dropRect{28, 297, 468, 421};
inline constexpr unitRect noticeRect{28, 478, 468, 501};
// The link buttons' rows; labels and addresses are in app/config.h.
inline constexpr unitRect linkButtons[4] = {
    {28, 428, 232, 452},
    {256, 428, 468, 452},
    {28, 453, 232, 477},
    {256, 453, 468, 477},
};

enum labelAlignment { alignLeft = 0, alignCenter = 1, alignRight = 2 };

// A length in 96-dpi units at the given DPI, rounded half up.
inline int scaled(int v, int dpi) { return (v * dpi + 48) / 96; }
// Each edge on its own, so a width may differ by a pixel from the scaled width.
RECT scaledRect(const unitRect& r, int dpi);
bool contains(const unitRect& r, int dpi, int x, int y);

// A font or brush, deleted with DeleteObject.
struct gdiObjectTraits {
  using type = HGDIOBJ;
  static HGDIOBJ none() { return nullptr; }
  static bool valid(HGDIOBJ h) { return h != nullptr; }
  static void release(HGDIOBJ h);
};
using gdiOwner = platform::scoped<gdiObjectTraits>;

struct drawingCache {
  std::map<std::pair<int, int>, gdiOwner> fonts;  // (size, weight) -> font at the current DPI
  std::map<uint32_t, gdiOwner> brushes;           // colour -> solid brush
  // Faces that stand in for characters the window's face lacks: (face's
  // place in glyphFallbackFaces, size, weight) -> font at the current DPI.
  std::map<std::tuple<int, int, int>, gdiOwner> fallbackFonts;
  // (character, weight) -> the place of the first face that has it, or -1
  // when none has it and a drawn shape stands in.
  std::map<std::pair<wchar_t, int>, int> fallbackFor;
  std::map<std::pair<uint32_t, int>, gdiOwner> pens;  // (colour, width) -> pen for drawn shapes
  // The system's shared cursors, which are never destroyed.
  HCURSOR hand = nullptr;
  HCURSOR arrow = nullptr;
};

// The window's cache, made empty on first use.
drawingCache& cache(appState& app);

// The cached brush of a colour and font of a (size, weight); created on first use.
HBRUSH brush(appState& app, uint32_t color);
HFONT font(appState& app, int size, int weight);

void fill(appState& app, HDC dc, const unitRect& r, uint32_t color);
void outline(appState& app, HDC dc, const unitRect& r, uint32_t color, bool dashed);
void label(appState& app, HDC dc, const unitRect& r, const std::string& text, int size, int weight,
           uint32_t color, labelAlignment alignment);
void progressBar(appState& app, HDC dc, int left, int top, int right, int percent);

// The faces tried, in order, for a character the window's face cannot show;
// where none has it, the window's arrows (↥ ↗ → ↑) are drawn as shapes of
// the text's colour, size and weight.
std::vector<std::wstring>& glyphFallbackFaces();

// The whole client area from one snapshot, the focus and the language.
void render(appState& app, HDC dc);
// WM_PAINT: renders into a back buffer and copies it to the screen.
void paint(appState& app, HWND window);

// Deletes every cached font (after a DPI change) or the whole cache (at the end).
void dropFonts(appState& app);
void deleteCaches(appState& app);

}  // namespace kavrimot
