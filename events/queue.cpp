#include "events/queue.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "events/event_json.h"
#include "build_config.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/random.h"

namespace kavrimot {

namespace {

std::string randomEventID() {
  uint8_t bytes[16];
  for (int half = 0; half < 2; ++half) {
    const uint64_t value = platform::secureRandom64();
    for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return hexEventID(bytes);
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Creates a new temporary file "<random decimal>.tmp" in folder holding
// data; path receives its name.
error writeTemporary(const std::string& folder, const std::string& data, std::string& path) {
  error last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = platform::joinPath(folder, std::to_string(platform::secureRandom64() % 10000000000ull) + ".tmp");
    bool exists = false;
    last = platform::writeNewFile(path, data, exists);
    if (!last) return {};
    if (!exists) break;
  }
  path.clear();
  return last;
}

}  // namespace

std::string hexEventID(const uint8_t (&bytes)[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (uint8_t b : bytes) {
    id.push_back(digits[b >> 4]);
    id.push_back(digits[b & 0xF]);
  }
  return id;
}

eventQueue::eventQueue(std::string dir, eventQueueSettings settings)
    : dir_(std::move(dir)), settings_(std::move(settings)) {}

void eventQueue::record(const std::string& name) {
  event e;
  e.ID = randomEventID();
  e.Filename = name;
  e.Service = "win";
  const std::string json = encodeEvent(e);

  std::string temporary;
  if (writeTemporary(dir_, json, temporary)) return;  // nothing is left behind
  // The event exists under its final name only once it is complete.
  if (platform::replaceFile(temporary, platform::joinPath(dir_, e.ID + ".json"))) {
    platform::removeFile(temporary);
    return;
  }
  changed.notify();
}

void eventQueue::run(const cancelToken* stop) {
  const auto period = settings_.period;
  auto nextTick = std::chrono::steady_clock::now() + period;
  while (!stopped(stop)) {
    flush();
    changed.waitUntil(nextTick);
    // A tick that came due is taken here; those that fell during a long
    // flush are not made up for.
    const auto now = std::chrono::steady_clock::now();
    while (nextTick <= now) nextTick += period;
  }
}

void eventQueue::flush() {
  std::vector<std::string> names;
  if (platform::listFolder(dir_, names)) return;
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !endsWith(n, ".json"); }),
              names.end());
  std::sort(names.begin(), names.end());  // byte order: char_traits compares as unsigned

  for (const std::string& name : names) {
    const std::string path = platform::joinPath(dir_, name);
    std::vector<uint8_t> bytes;
    // One byte past the limit tells a file that is too large from one that
    // fits exactly.
    if (platform::readFileUpTo(path, maxEventFileSize + 1, bytes) || bytes.size() > maxEventFileSize) continue;
    if (!deliver(std::string(bytes.begin(), bytes.end()))) return;
    platform::removeFile(path);  // should that fail, the event goes again later
  }
}

bool eventQueue::deliver(const std::string& body) {
  static const error enough = error::kind("acknowledgement read");
  httpRequest request;
  request.method = "POST";
  request.url = settings_.origin + eventEndpointPath;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;

  // The acknowledgement comes from the body's first bytes; the rest is not
  // waited for.
  std::string head;
  int status = 0;
  const error e = settings_.client->send(request, status, [&](const char* data, std::size_t size) -> error {
    head.append(data, std::min(size, ackReadLimit - head.size()));
    return head.size() >= ackReadLimit ? enough : error();
  });
  if (e && !e.is(enough)) return false;
  if (status != 200) return false;
  acknowledgement ack;
  return !decodeAcknowledgement(head, ack) && ack.Total.has_value();
}

std::shared_ptr<eventQueue> openEventQueue(eventQueueSettings settings) {
  const auto config = platform::configDirectory();
  if (!config) return nullptr;
  const std::string dir =
      platform::joinPath(platform::joinPath(*config, queueAppFolder), queuePendingFolder);
  if (platform::makeFolders(dir)) return nullptr;
  return std::make_shared<eventQueue>(dir, std::move(settings));
}

std::shared_ptr<eventQueue> startEventQueue(eventQueueSettings settings) {
  auto queue = openEventQueue(std::move(settings));
  if (!queue) return nullptr;
  // Never stopped and never joined: the process ends with it.
  std::thread([queue] { queue->run(); }).detach();
  return queue;
}

std::shared_ptr<eventQueue> startEventQueue() {
  eventQueueSettings settings;
  settings.client = makeHttpClient(httpDeadline);
  settings.origin = build::eventsOrigin;
  return startEventQueue(std::move(settings));
}

}  // namespace kavrimot
