/*
 * Defines the error kinds that the audio code returns and compares against, and turns errors and
 * processing stages into English or Russian text for the user. explanation walks the messages
 * table and falls back to a general decoding text that depends on the platform, so a kind without
 * a row still gets a sentence. stageLabel uses the stage's numeric value as an index, which ties
 * the order of the labels to the order of the stage values.
 */
#include "audio/errors.h"

namespace kavrimot {

const error errFormat = error::kind("format");
const error errSize = error::kind("size");
const error errWav = error::kind("wav");
const error errChannels = error::kind("channels");
const error errMediaFoundation = error::kind("media foundation");
const error errRead = error::kind("read");
const error errSave = error::kind("save");
// Has no row in messages: on its own it gets the general text, otherEnglish or otherRussian.
const error errDecode = error::kind("decode");
const error errStopped = error::kind("stopped");
const error errMemory = error::kind("memory");
const error errNoAudio = error::kind("no audio");

namespace {

struct message {
  // Points at the kind defined above instead of copying it, so the table needs just its address
  // and not its value when it is set up.
  const error* kind;
  const char* english;
  const char* russian;
};

// Tested in this order; the first kind the error is wins.
const message messages[] = {
    {&errFormat, "Choose a WAV, MP3 or M4A file.", "Выберите WAV, MP3 или M4A."},
    {&errSize, "The file or decoded audio exceeds 250 MB.", "Файл или декодированное аудио больше 250 МБ."},
    {&errWav, "Expected WAV PCM 16/24/32-bit or 32-bit float, 8–192 kHz.",
     "Нужен WAV PCM 16/24/32 бит или Float 32 бит, 8–192 кГц."},
    {&errChannels, "Only mono and stereo audio are supported.", "Поддерживается только моно и стерео."},
    {&errMediaFoundation, "Windows Media Foundation is required to decode MP3 or M4A.",
     "Для декодирования MP3 и M4A нужен Windows Media Foundation."},
    {&errRead, "Could not read this file.", "Не удалось прочитать файл."},
    {&errSave, "Could not save WAV in the source folder.", "Не удалось сохранить WAV в папке исходного файла."},
    {&errNoAudio, "No audio files in this folder.", "В этой папке нет аудиофайлов."},
    {&errMemory, "Not enough memory to master this track.", "Недостаточно памяти для мастеринга этого трека."},
};

// The decoder is Windows' own in the Windows programs and FFmpeg on Linux.
#ifdef _WIN32
const char* const otherEnglish = "Windows could not decode this audio.";
const char* const otherRussian = "Windows не удалось декодировать аудио.";
#else
const char* const otherEnglish = "Could not decode this audio.";
const char* const otherRussian = "Не удалось декодировать аудио.";
#endif

// One row per stage value, counted from 0, with English in column 0 and Russian in column 1.
// Moving a row changes which stage shows it.
const char* const labels[][2] = {
    {"Reading audio…", "Читаем аудиофайл…"},
    {"Decoding audio · 44.1 kHz…", "Декодируем аудио · 44,1 кГц…"},
    {"Removing clicks · AR…", "Удаляем щелчки · AR…"},
    {"Analyzing quiet passages…", "Анализируем тихие участки…"},
    {"Building the noise profile…", "Строим профиль шума…"},
    {"Cleaning high frequencies…", "Очищаем высокие частоты…"},
    {"Centering bass · saturation · compression…", "Собираем бас · сатурация · компрессия…"},
    {"Limiting peaks · −1 dBFS…", "Контролируем пики · −1 dBFS…"},
    {"Saving WAV…", "Сохраняем WAV…"},
};

}  // namespace

std::string explanation(const error& e, bool russian) {
  for (const auto& m : messages)
    if (e.is(*m.kind)) return russian ? m.russian : m.english;
  return russian ? otherRussian : otherEnglish;
}

std::string stageLabel(stage s, bool russian) {
  const int i = static_cast<int>(s);
  // The bound is the index of the last row: 8 gives "Saving WAV…", while 9 or a negative value
  // gives an empty string instead of reading outside the table. A new stage needs both a row and a
  // higher bound, or its label stays empty.
  if (i < 0 || i > 8) return {};
  return labels[i][russian ? 1 : 0];
}

}  // namespace kavrimot
