/*
 * Each error is a shared pointer to an immutable node, so copying one copies a pointer and
 * comparing two compares addresses. Wrapping and joining build a new node over existing ones,
 * giving a graph without cycles that text() and is() walk recursively.
 */
#include "base/error.h"

#include <cstdarg>
#include <cstdio>

namespace kavrimot {

struct error::node {
  std::string text;
  std::vector<std::shared_ptr<const node>> causes;  // wrapped or joined errors
  bool joined = false;
};

error error::kind(std::string text) {
  auto n = std::make_shared<node>();
  n->text = std::move(text);
  return error(std::move(n));
}

std::string error::text() const {
  if (!node_) return {};
  if (!node_->joined) return node_->text;
  std::string out;
  for (const auto& c : node_->causes) {
    if (!out.empty()) out += '\n';
    out += error(c).text();
  }
  return out;
}

bool error::is(const error& target) const {
  if (!node_ || !target.node_) return false;
  if (node_ == target.node_) return true;
  for (const auto& c : node_->causes)
    if (error(c).is(target)) return true;
  return false;
}

error error::wrap(const error& inner, std::string text) {
  auto n = std::make_shared<node>();
  n->text = std::move(text);
  // A null inner error adds no cause, yet the result is still a failure carrying the given text.
  if (inner.node_) n->causes.push_back(inner.node_);
  return error(std::move(n));
}

error error::join(const std::vector<error>& errors) {
  std::vector<std::shared_ptr<const node>> kept;
  for (const auto& e : errors)
    if (e.node_) kept.push_back(e.node_);
  if (kept.empty()) return {};
  if (kept.size() == 1) return error(kept.front());
  auto n = std::make_shared<node>();
  n->causes = std::move(kept);
  n->joined = true;
  return error(std::move(n));
}

error wrapCode(const error& kind, uint32_t code) {
  // The longest output is 13 characters and a NUL: blank, bracket, 0x, eight digits, bracket.
  char buf[24];
  std::snprintf(buf, sizeof buf, " (0x%08X)", static_cast<unsigned>(code));
  return error::wrap(kind, kind.text() + buf);
}

error errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the printing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte lets vsnprintf put its NUL on the string's own terminator.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return error::kind(std::move(text));
}

}  // namespace kavrimot
