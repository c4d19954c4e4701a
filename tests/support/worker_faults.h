// Files whose first bytes make a test program's decode worker fail as a
// decoder can: crash, hang without output, end early, or never end.
#pragma once

namespace kavrimot::test {

inline constexpr const char* workerCrash = "KAVRIMOT TEST WORKER: CRASH";
inline constexpr const char* workerStall = "KAVRIMOT TEST WORKER: STALL";
inline constexpr const char* workerPartial = "KAVRIMOT TEST WORKER: PARTIAL";
inline constexpr const char* workerTrickle = "KAVRIMOT TEST WORKER: TRICKLE";

// A test program started with this argument and a path decodes that one
// file and exits: 0 when it decoded, 1 when it failed.
inline constexpr const char* decodeOneArgument = "--kavrimot-test-decode-one";

}  // namespace kavrimot::test
