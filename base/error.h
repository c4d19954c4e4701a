// Error values: small immutable values returned beside results.
//
// A null error is success. Fixed kinds are made once with error::kind and are
// compared by identity; an error "is" a kind when it is that value, wraps it
// or joins it with others, at any depth.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace kavrimot {

class [[nodiscard]] error {
 public:
  error() = default;

  // A new fixed error value with its own identity.
  static error kind(std::string text);

  explicit operator bool() const { return node_ != nullptr; }

  // The error's text; joined errors give one line per error.
  std::string text() const;

  // True when this error is target, wraps it or joins it, through any depth.
  bool is(const error& target) const;

  // Same value (identity), not same text.
  bool operator==(const error& other) const { return node_ == other.node_; }

  // A wrapping error whose text is `text` and which is recognised as `inner`.
  static error wrap(const error& inner, std::string text);

  // One error for several: nulls are dropped; none left is success, one left is
  // that error itself.
  static error join(const std::vector<error>& errors);

 private:
  struct node;
  explicit error(std::shared_ptr<const node> n) : node_(std::move(n)) {}
  std::shared_ptr<const node> node_;
};

// "%w (0x%08X)": the kind's text, a blank and the code in eight upper-case
// hexadecimal digits, recognised as the kind.
error wrapCode(const error& kind, uint32_t code);

// A one-off error with a printf-style text, for a failure that no caller
// tests for by kind (it equals nothing but itself).
#ifdef __MINGW_PRINTF_FORMAT
error errorf(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
#else
error errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

inline error joinErrors(std::initializer_list<error> errors) {
  return error::join(std::vector<error>(errors));
}

}  // namespace kavrimot
