// Processes: the running executable's path, starting a program with exactly
// one inherited handle and a working folder, and the wait handles through
// which the update's processes hand over to each other.
//
// A wait handle is a handle on the starting process, opened for SYNCHRONIZE
// and inheritable, that the child inherits and finds named in decimal as the
// last argument of its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrimot::platform {

// The full path of the program file of this process.
error executablePath(std::string& path);

// One command line from a program and its arguments, each quoted so that
// CommandLineToArgvW (and the C runtime) read back exactly these texts.
std::string commandLine(const std::string& program, const std::vector<std::string>& args);

// A wait handle's text: a decimal unsigned 64-bit number, neither 0 nor all
// ones. False for anything else, with value untouched.
bool parseWaitHandle(const std::string& text, uint64_t& value);

// How long a process waits for the one that handed over to it.
inline constexpr uint32_t handOverWaitMs = 30000;

#ifdef _WIN32
// Starts program with args, with workingFolder as its current folder. When
// inherit is not null, the child inherits that handle and no other; else it
// inherits none. When process is not null it receives the child's process
// handle, which the caller then closes; otherwise the handle is released at
// once.
error startProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workingFolder, void* inherit, void** process = nullptr);
#endif

}  // namespace kavrimot::platform
