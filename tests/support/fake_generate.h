#pragma once
// An Ollama-style generate server on 127.0.0.1 (any free port): a POST
// answers a non-streaming reply with the server's token counts
// and durations, a status and body of the test's choosing, or nothing at all
// until the fake is destroyed. Every request's path and body are recorded.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

class FakeGenerate {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool hang = false;  // never answer
  };
  struct Request {
    std::string path;
    std::string body;
  };

  FakeGenerate();   // listening when constructed; answers GenerateBody(...) with defaults
  ~FakeGenerate();  // releases hanging requests, then stops

  // "http://127.0.0.1:PORT"
  std::string BaseURL() const;

  // The reply once the queued ones are used up.
  void SetReply(Reply reply);
  // Replies used one per request, in order, before the standing one.
  void QueueReplies(std::vector<Reply> replies);
  // Every later request waits without an answer.
  void Hang() { SetReply({.hang = true}); }
  // Also answers GET /v1/models as a llama.cpp server listing these ids, so one
  // fake stands for a llama.cpp server that is listed and then tested.
  void ServeModels(std::vector<std::string> ids);

  std::vector<Request> Requests() const;
  // Waits (up to a generous limit) until `n` requests have arrived.
  bool WaitForRequests(size_t n) const;

  // A reply body as the real server sends it when done (durations in nanoseconds).
  // A negative duration leaves that member out.
  static std::string GenerateBody(int64_t prompt_eval_count, int64_t prompt_eval_duration, int64_t eval_count,
                                  int64_t eval_duration, const std::string& model = "llama3:8b");
  // A reply with output speed `tokens_per_second` and first token after `ttft_seconds`.
  static Reply Speed(double tokens_per_second, double ttft_seconds = 0.25);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;  // guards the replies, the request log and stopping_
  mutable std::condition_variable changed_;
  Reply standing_;
  std::deque<Reply> queued_;
  std::vector<Request> requests_;
  std::string models_body_;  // empty: GET /v1/models is not served
  bool stopping_ = false;
};

}  // namespace testsupport
