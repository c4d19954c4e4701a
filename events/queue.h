// The event queue: one small JSON file per saved track in a queue folder
// under the user's configuration directory, delivered to the maker's server
// by a background uploader and deleted only once the server acknowledged it.
//
// record (the batch worker) publishes each event by writing a temporary file
// and renaming it to its final name, so the uploader (run and flush, on its
// own thread) never sees a partly written event. They share only the folder
// and the one-slot wake-up signal. Nothing is logged or shown: every failure
// is silent, and an event that cannot be delivered now waits for the next
// pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "events/wake.h"
#include "platform/http.h"

namespace kavrimot {

// The endpoint's path on the events server.
inline constexpr const char* eventEndpointPath = "/mastering/api/mastering/windows.php";

// The folders under the configuration directory.
inline constexpr const char* queueAppFolder = "kavrimot Mastering";
inline constexpr const char* queuePendingFolder = "pending";

// The uploader's period.
inline constexpr std::chrono::milliseconds queuePeriod{60000};

// How soon an uploader that found another process's uploader at work looks
// again.
inline constexpr std::chrono::milliseconds busyRetry{2000};

// Event files larger than this are never read: an event is a few hundred
// bytes, and a planted huge ".json" file must not exhaust memory.
inline constexpr uint64_t maxEventFileSize = 1 << 20;

struct eventQueueSettings {
  std::shared_ptr<httpClient> client;
  std::string origin;  // the events server: scheme and host
  std::chrono::milliseconds period = queuePeriod;
};

class eventQueue {
 public:
  eventQueue(std::string dir, eventQueueSettings settings);

  const std::string& dir() const { return dir_; }

  // Stores one event for a saved track's file name and wakes the uploader.
  // Never fails visibly: a failure drops this one event.
  void record(const std::string& name);

  // The uploader: flushes at once, then after every wake-up signal and every
  // period. Returns only when stop is given and cancelled (followed by a
  // notify of changed, so that a waiting loop sees it).
  void run(const cancelToken* stop = nullptr);

  // One pass: posts the folder's ".json" files in ascending byte order of
  // their names, deleting each acknowledged one. A file the server refuses
  // with a 4xx status stays and the pass goes on; any other failure (a
  // transport failure, another status, a reply that acknowledges nothing)
  // ends the pass. While another process's uploader is in a pass over the
  // same folder (it holds the lock file beside the folder, lockPath), this
  // one does nothing.
  void flush();

  // The lock file an uploader holds for a pass: the queue folder's path
  // followed by ".lock".
  std::string lockPath() const;

  queueSignal changed;

 private:
  enum class delivery { acknowledged, refused, failed };

  // flush; false when another uploader held the folder.
  bool pass();
  // Posts one event file's bytes.
  delivery deliver(const std::string& body);

  std::string dir_;
  eventQueueSettings settings_;
};

// 16 bytes as 32 lower-case hexadecimal digits, each byte high digit first.
std::string hexEventID(const uint8_t (&bytes)[16]);

// Finds the configuration directory, makes the queue folder with its
// missing parents and creates the queue, without starting the uploader.
// Null when there is no configuration directory or the folder cannot be
// made.
std::shared_ptr<eventQueue> openEventQueue(eventQueueSettings settings);

// openEventQueue, then the uploader on a background thread that lives as
// long as the process.
std::shared_ptr<eventQueue> startEventQueue(eventQueueSettings settings);

// The program's queue: the platform's HTTP client with its 8-second
// deadline, and the events server this build was configured with.
std::shared_ptr<eventQueue> startEventQueue();

}  // namespace kavrimot
