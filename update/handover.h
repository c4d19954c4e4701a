// How the update's processes hand over to each other (Windows).
//
// A process starts the next one with a wait handle: a handle on itself,
// inheritable, opened for SYNCHRONIZE and for querying its image, named in
// decimal as the child's last argument. The child trusts that handle only
// when it is a process handle whose image is the program it expects (the
// installed executable for the updater, the staging folder's updater.exe for
// the clean-up), so that a number made up on a command line can neither
// stand for the old version nor make a process close a handle of its own.
//
// The new version proves that it runs: once its window is shown and its
// message loop runs, it sets the updater's started signal (an event named
// after the updater's process id). The updater gives up the previous
// version only then.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kavrimot::update {

// Starts program in its own folder with args and this process's wait handle
// appended. When child is not null it receives the child's process handle
// (the caller closes it); otherwise the child is never waited for.
error startWithHandOver(const std::string& program, std::vector<std::string> args, void** child = nullptr);

// The process behind a wait handle's text, when it is a process handle whose
// image is expectedImage (compared as paths, ignoring case). Null otherwise;
// an unfit handle is never closed, since it is none of the caller's.
void* handOverProcess(const std::string& text, const std::string& expectedImage);

// Waits at most 30 s for the process, then closes the handle; true when it
// ended.
bool waitAndClose(void* process);

// The started signal of this updater process: created before the new
// version starts. Null when it cannot be made.
void* createStartedSignal();

// Waits for the child to set the signal. True when it did within 30 s;
// false when the child ended first or the time ran out, in which case the
// child has been ended and has let go of its executable.
bool waitForStarted(void* signal, void* child);

// In the new version: remembers the started signal of the updater behind
// the process handle, to be set by reportStarted.
void expectStartedReport(void* updaterProcess);

// Sets the remembered started signal, once; nothing when there is none.
void reportStarted();

}  // namespace kavrimot::update
