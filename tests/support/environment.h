// Sets an environment variable for the length of a test, both for the C
// runtime (getenv) and, on Windows, for the process's own block.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kavrimot::test {

class scopedEnvironment {
 public:
  // nullopt unsets the variable.
  scopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~scopedEnvironment() { set(old_); }
  scopedEnvironment(const scopedEnvironment&) = delete;
  scopedEnvironment& operator=(const scopedEnvironment&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // UTF-8 values are converted byte-wise only for ASCII; tests keep to it.
    const std::wstring wname(name_.begin(), name_.end());
    const std::wstring wvalue = value ? std::wstring(value->begin(), value->end()) : std::wstring();
    SetEnvironmentVariableW(wname.c_str(), value ? wvalue.c_str() : nullptr);
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kavrimot::test
