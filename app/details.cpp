#include "app/details.h"

#include <algorithm>

#include "base/text.h"

namespace kavrimot {

std::string moreFailures(int count, bool russian) {
  return (russian ? "…и ещё " : "…and ") + std::to_string(count) + (russian ? "" : " more");
}

namespace {

// The first n UTF-16 units of a text, or its last n, never half a pair.
bool lowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
std::u16string head(const std::u16string& s, size_t n) {
  if (n > 0 && n < s.size() && lowSurrogate(s[n])) --n;
  return s.substr(0, n);
}
std::u16string tail(const std::u16string& s, size_t n) {
  size_t from = s.size() - std::min(n, s.size());
  if (from > 0 && from < s.size() && lowSurrogate(s[from])) ++from;
  return s.substr(from);
}

}  // namespace

std::string shortenMiddle(const std::string& name, int width, const std::function<int(const std::string&)>& measure) {
  if (measure(name) <= width) return name;
  const std::u16string all = utf16(name).value_or(u"");
  // The extension stays whole when it looks like one.
  std::u16string stem = all, extension;
  const size_t dot = all.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0 && all.size() - dot <= 12) {
    stem = all.substr(0, dot);
    extension = all.substr(dot);
  }
  const auto shortened = [&](size_t keep) {
    const size_t front = (keep + 1) / 2;
    return utf8(head(stem, front) + u"…" + tail(stem, keep - front) + extension);
  };
  // The most characters of the stem that fit, found by halving.
  size_t low = 0, high = stem.size();
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (measure(shortened(mid)) <= width) low = mid;
    else high = mid - 1;
  }
  return shortened(low);
}

int wrappedLines(const std::string& line, int width, const std::function<int(const std::string&)>& measure) {
  if (measure(line) <= width) return 1;
  // Greedy breaking between words, as the box breaks them; a word wider
  // than a line takes as many lines as its width needs.
  int lines = 1;
  std::string current;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(start, end - start);
    const std::string joined = current.empty() ? word : current + " " + word;
    if (measure(joined) <= width) {
      current = joined;
    } else {
      if (!current.empty()) ++lines;
      const int w = measure(word);
      lines += w > width ? (w - 1) / width : 0;
      current = word;  // a too-wide word's end fills its last line
    }
    start = end + 1;
  }
  return lines;
}

std::string fitDetails(const std::vector<std::string>& details, int failed, bool russian, const detailsRoom& room) {
  const int kept = static_cast<int>(details.size());
  const int total = std::max(failed, kept);
  // Each entry: its name, shortened to one line, then its message as the
  // box wraps it; a blank line between entries, and before the count of the
  // rest. At least one entry is always shown.
  std::vector<std::string> entries;
  std::vector<int> lines;
  for (const std::string& d : details) {
    const size_t split = d.find("\r\n");
    const std::string name = shortenMiddle(d.substr(0, split), room.width, room.measure);
    std::string entry = name;
    int n = 1;
    for (size_t start = split; start != std::string::npos && start < d.size();) {
      start += 2;
      const size_t end = std::min(d.find("\r\n", start), d.size());
      const std::string line = d.substr(start, end - start);
      entry += "\r\n" + line;
      n += wrappedLines(line, room.width, room.measure);
      start = end;
    }
    entries.push_back(entry);
    lines.push_back(n);
  }
  const auto used = [&](int k) {
    int n = k > 0 ? k - 1 : 0;
    for (int i = 0; i < k; ++i) n += lines[static_cast<size_t>(i)];
    return n + (k < total ? 2 : 0);
  };
  int shown = kept;
  while (shown > 1 && used(shown) > room.lines) --shown;
  std::string text;
  for (int i = 0; i < shown; ++i) text += (i ? "\r\n\r\n" : "") + entries[static_cast<size_t>(i)];
  if (shown < total) text += "\r\n\r\n" + moreFailures(total - shown, russian);
  return text;
}

}  // namespace kavrimot
