// One owner for every kind of Win32 handle.
//
// A traits type names the handle's type, the value that means "none", which
// values hold something, and how to release one:
//
//   struct kernelHandle {
//     using type = HANDLE;
//     static HANDLE none() { return nullptr; }
//     static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
//     static void release(HANDLE h) { CloseHandle(h); }
//   };
//   scoped<kernelHandle> file(CreateFileW(...));
//
// The owner releases its handle once, on destruction or reset, and moves but
// never copies, so "released on every way out" holds by construction.
#pragma once

#include <windows.h>

#include <utility>

namespace kavrimot::platform {

template <typename Traits>
class scoped {
 public:
  using type = typename Traits::type;

  scoped() = default;
  explicit scoped(type value) : value_(value) {}
  scoped(const scoped&) = delete;
  scoped& operator=(const scoped&) = delete;
  scoped(scoped&& other) noexcept : value_(other.release()) {}
  scoped& operator=(scoped&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~scoped() { reset(); }

  type get() const { return value_; }
  explicit operator bool() const { return Traits::valid(value_); }

  // Gives up ownership without releasing.
  type release() { return std::exchange(value_, Traits::none()); }

  // Releases the handle held, if any, and takes value.
  void reset(type value = Traits::none()) {
    const type old = std::exchange(value_, value);
    if (Traits::valid(old)) Traits::release(old);
  }

  // For functions that return a handle through a pointer: releases what is
  // held and hands out the slot.
  type* put() {
    reset();
    return &value_;
  }

 private:
  type value_ = Traits::none();
};

// Kernel objects closed with CloseHandle: files, processes, threads, events.
// Both null and INVALID_HANDLE_VALUE mean none.
struct kernelHandle {
  using type = HANDLE;
  static HANDLE none() { return nullptr; }
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void release(HANDLE h) { CloseHandle(h); }
};
using handleOwner = scoped<kernelHandle>;

}  // namespace kavrimot::platform
