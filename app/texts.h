// The window's texts in both languages, shared by the drawing and the
// accessible object, so that a screen reader hears what the window shows.
#pragma once

#include <string>

#include "app/config.h"
#include "app/state.h"

namespace kavrimot::texts {

inline const char* pick(bool russian, const char* english, const char* russianText) {
  return russian ? russianText : english;
}

inline const char* subtitle(bool ru) { return pick(ru, "MASTERING / WINDOWS", "МАСТЕРИНГ / WINDOWS"); }
inline const char* headline(bool ru) { return pick(ru, "The finishing touch.", "Последний штрих."); }
inline const char* subline(bool ru) { return pick(ru, "More music.", "Больше музыки."); }
inline const char* formats() { return "WAV / MP3 / M4A   →   WAV"; }
inline const char* dropTitle(bool ru) { return pick(ru, "Drop tracks here", "Перетащите треки сюда"); }
inline const char* dropHint(bool ru) {
  return pick(ru, "or click to choose files", "или нажмите, чтобы выбрать файлы");
}
inline const char* footer(bool ru) {
  return pick(ru, "LOCAL MASTERING · FILENAMES AND IP LOGGED", "ЛОКАЛЬНЫЙ МАСТЕРИНГ · ЗАПИСЬ ИМЁН ФАЙЛОВ И IP");
}
inline const char* version() { return "v" KAVRIMOT_VERSION_TEXT; }

inline std::string percent(int value) { return std::to_string(value) + "%"; }

// The results of the last batch: "WAV saved: 2", with the failures when any.
// The separators are the drawn ones; `spaced` false gives single spaces.
inline std::string results(const batchState& s, bool ru, bool spaced = true) {
  std::string line = std::string(pick(ru, "WAV saved: ", "WAV сохранено: ")) + std::to_string(s.succeeded);
  if (s.failed >= 1)
    line += std::string(spaced ? pick(ru, "    ·    Failed: ", "    ·    Ошибок: ") : pick(ru, " · Failed: ", " · Ошибок: ")) +
            std::to_string(s.failed);
  return line;
}

inline std::string batchLine(const batchState& s, bool ru) {
  return std::string(pick(ru, "Batch · track ", "Очередь · трек ")) + std::to_string(s.index + 1) +
         pick(ru, " of ", " из ") + std::to_string(s.total);
}
inline int overallPercent(const batchState& s) { return s.total > 0 ? (s.index * 100 + s.percent) / s.total : 0; }

// The update notice, or nothing for phases the window does not show.
inline const char* notice(const batchState& s, bool ru) {
  if (s.update.phase == updateDownloading) return pick(ru, "Downloading update…", "Скачиваем обновление…");
  if (s.update.phase == updateReady && s.busy)
    return pick(ru, "Update ready · restarting after mastering", "Обновление готово · перезапуск после мастеринга");
  return "";
}

inline const char* linkLabel(int row, bool ru) { return ru ? config::links[row].russian : config::links[row].english; }

}  // namespace kavrimot::texts
