// Files whose first bytes make a test program's decode worker fail as a
// decoder can: crash, hang without output, end early, or never end; or that
// make it report what it may still do once the decoder has confined it.
#pragma once

namespace kavrimot::test {

inline constexpr const char* workerCrash = "KAVRIMOT TEST WORKER: CRASH";
inline constexpr const char* workerStall = "KAVRIMOT TEST WORKER: STALL";
inline constexpr const char* workerPartial = "KAVRIMOT TEST WORKER: PARTIAL";
inline constexpr const char* workerTrickle = "KAVRIMOT TEST WORKER: TRICKLE";
// Linux: the worker starts the decoder on this file, which fails on it, and
// then tries each of workerAttempts; it streams one mono frame per attempt,
// the errno it got divided by 256 (0: the call succeeded), and ends.
inline constexpr const char* workerAttempt = "KAVRIMOT TEST WORKER: ATTEMPT";
inline constexpr const char* workerAttempts[] = {"open a file",   "create a socket", "fork",
                                                 "spawn a program", "execute a program", "signal another process"};

// A test program started with this argument and a path decodes that one
// file and exits: 0 when it decoded, 1 when it failed.
inline constexpr const char* decodeOneArgument = "--kavrimot-test-decode-one";

}  // namespace kavrimot::test
