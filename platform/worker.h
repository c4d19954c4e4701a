// Worker processes: a copy of this program started to do one risky job (the
// decoding of an untrusted file) that the program can always end.
//
// The program opens the job's input itself and hands the worker that open
// file as its standard input; the worker writes its result to a channel the
// program reads with a deadline. Nothing else is
// inherited: standard error is the null device, every other handle or
// descriptor is closed.
//
// The worker runs with less than the program may: on Linux without new
// privileges, without core files, file writes or more than a few open
// descriptors, with a bounded address space, and killed when the thread that
// started it ends; on Windows in a job object that ends it when the program's
// handle closes, bounds its committed memory, allows no child processes and
// keeps it from other windows, the clipboard and the desktop's settings, and
// with a restricted, low-integrity token where the system grants one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrimot::platform {

// The committed memory a worker may hold.
inline constexpr uint64_t workerMemoryLimit = 1536ull << 20;

// A regular file opened for reading, to hand to a worker. Opening never
// waits (a pipe or device in the file's place fails at once).
class inputFile {
 public:
  inputFile() = default;
  inputFile(const inputFile&) = delete;
  inputFile& operator=(const inputFile&) = delete;
  ~inputFile();

  static error open(const std::string& path, inputFile& out);
  uint64_t size() const { return size_; }
  void close();

 private:
  friend class workerProcess;
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
};

// The program's side of one worker.
class workerProcess {
 public:
  workerProcess() = default;
  workerProcess(const workerProcess&) = delete;
  workerProcess& operator=(const workerProcess&) = delete;
  // Ends the worker if it still runs, and waits for it to be gone.
  ~workerProcess();

  // Starts program with args, input as its standard input and a channel to
  // this process for its output: on Linux a pipe as its standard output, on
  // Windows shared memory named by one more argument (Wine's pipes are slow).
  static error start(const std::string& program, const std::vector<std::string>& args, const inputFile& input,
                     workerProcess& out);

  // Waits at most waitMs for output and reads what there is, up to size
  // bytes. got is 0 when nothing came in time; ended is set once the output
  // is closed (the worker exited or died) and everything was read.
  error read(uint8_t* to, size_t size, uint32_t waitMs, size_t& got, bool& ended);

  // Ends the worker at once and waits for it to be gone.
  void end();

  bool running() const;

 private:
#ifdef _WIN32
  struct windowsState;
  windowsState* state_ = nullptr;
#else
  int pid_ = -1;
  int output_ = -1;
#endif
};

// The worker's side: its input file (standard input) and its output.
struct workerInput {
  intptr_t handle = -1;
  uint64_t size = 0;
  // Set by workerStart: the input of a worker process, which confineWorker
  // confines (tests and measurements decode in their own process too).
  bool inWorker = false;
};

// Finds the input handed over and the way back to the program, and makes the
// process ready for its job (no error dialogs on Windows). args are the
// worker's arguments after the mode's own: on Windows the one start added,
// which names the output channel's handles; none on Linux. errSystem when
// standard input is no regular file or the arguments are not these.
error workerStart(const std::vector<std::string>& args, workerInput& input);

// Reads up to size bytes at offset of the input; 0 at its end or on failure.
size_t workerReadAt(const workerInput& input, uint64_t offset, uint8_t* to, size_t size);

// Writes everything to the worker's output; false when the program is gone.
bool workerWrite(const void* data, size_t size);

// Called by the decoder once its libraries are loaded and before it reads
// the input: confines a worker (whose input workerStart found) to the
// system calls a decoding makes; any other call then fails with EPERM, and
// the worker cannot open a file, use the network, start a program or signal
// another process. On Windows, and in any process that is not a worker, it
// does nothing. errSystem when the system refused the confinement.
error confineWorker(const workerInput& input);

}  // namespace kavrimot::platform
