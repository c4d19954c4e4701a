// The failure-details box's text, made to fit the screen: as many entries
// as the work area holds (at most the batch's kept details), a last line
// telling how many failures are not shown, and names too wide for the box
// shortened in their middle, their extension kept.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kavrimot {

struct detailsRoom {
  int lines;     // text lines the box can show
  int width;     // pixels a line may take
  // The drawn width of a line in the box's font, in pixels.
  std::function<int(const std::string&)> measure;
};

// "…and N more" / "…и ещё N".
std::string moreFailures(int count, bool russian);

// A name no wider than `width`: as it is when it fits, else its start and
// end around "…" with the extension (from the last dot) kept whole.
std::string shortenMiddle(const std::string& name, int width, const std::function<int(const std::string&)>& measure);

// The lines a text takes when broken between words to a width.
int wrappedLines(const std::string& line, int width, const std::function<int(const std::string&)>& measure);

// The details ("name\r\nmessage" each) of a batch that had `failed`
// failures, joined with blank lines, fitted to the room.
std::string fitDetails(const std::vector<std::string>& details, int failed, bool russian, const detailsRoom& room);

}  // namespace kavrimot
