// An HTTP client for the queue's tests: it records every request and
// answers from a reply function the test sets.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/http.h"

namespace kavrimot::test {

struct fakeReply {
  error failure;  // a transport failure instead of a response
  int status = 200;
  std::string body = "{\"total\":1}";
};

class fakeClient final : public httpClient {
 public:
  error send(const httpRequest& request, int& status, const httpBodySink& sink) override {
    fakeReply r;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
      r = reply_ ? reply_(request) : fakeReply();
    }
    status = 0;
    if (r.failure) return r.failure;
    status = r.status;
    // In pieces, as a network delivers it.
    for (size_t at = 0; at < r.body.size(); at += 1000)
      if (error e = sink(r.body.data() + at, std::min<size_t>(1000, r.body.size() - at))) return e;
    return {};
  }

  void answer(std::function<fakeReply(const httpRequest&)> reply) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = std::move(reply);
  }
  void answer(fakeReply reply) {
    answer([reply](const httpRequest&) { return reply; });
  }

  std::vector<httpRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }

 private:
  std::mutex mu_;
  std::function<fakeReply(const httpRequest&)> reply_;
  std::vector<httpRequest> requests_;
};

}  // namespace kavrimot::test
