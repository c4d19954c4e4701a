// What tests/win/net/run.sh hands the network tests: the loopback servers'
// ports, their request log and the test CA.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavrimot::test {

inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The plain server's origin, "http://127.0.0.1:PORT".
inline std::string plainOrigin() { return "http://127.0.0.1:" + environment("KAVRIMOT_TEST_HTTP_PORT"); }

// The TLS server's origin; its certificate names localhost.
inline std::string secureOrigin() { return "https://localhost:" + environment("KAVRIMOT_TEST_HTTPS_PORT"); }

// One request as the server saw it.
struct seenRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Every request the servers logged whose path starts with prefix, in order.
inline std::vector<seenRequest> seenRequests(const std::string& prefix) {
  std::vector<seenRequest> out;
  std::ifstream in(environment("KAVRIMOT_TEST_LOG"));
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = nlohmann::json::parse(line);
    if (!entry.contains("path")) continue;  // a refused handshake
    seenRequest r;
    r.path = entry.at("path").get<std::string>();
    if (r.path.rfind(prefix, 0) != 0) continue;
    r.method = entry.at("method").get<std::string>();
    for (const auto& h : entry.at("headers")) r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    r.body = fromHex(entry.at("body").get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

// A fresh path element ("/t<n>-<random>"), so that each test finds its own
// requests in the log.
inline std::string uniqueTag() {
  static int counter = 0;
  return "/t" + std::to_string(++counter) + "-" + std::to_string(std::rand());
}

// "/kind/t<n>-<random>": the reply named by kind, under a fresh tag.
inline std::string uniquePrefix(const std::string& kind) { return "/" + kind + uniqueTag(); }

}  // namespace kavrimot::test
