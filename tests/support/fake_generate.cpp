#include "support/fake_generate.h"

#include <httplib.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/fake_llamacpp.h"

namespace testsupport {

FakeGenerate::FakeGenerate() : server_(std::make_unique<httplib::Server>()) {
  standing_ = Speed(40, 0.2);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    requests_.push_back({req.path, req.body});
    changed_.notify_all();
    Reply reply = standing_;
    if (!queued_.empty()) {
      reply = queued_.front();
      queued_.pop_front();
    }
    if (reply.hang) {
      changed_.wait(lock, [this] { return stopping_; });
      return;  // the connection is dropped with the server
    }
    res.status = reply.status;
    res.set_content(reply.body, "application/json; charset=utf-8");
  };
  server_->Post(".*", handler);
  server_->Get("/v1/models", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (models_body_.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(models_body_, "application/json; charset=utf-8");
  });
  server_->set_tcp_nodelay(true);
  // One request per connection: a kept-alive connection would hold the
  // server's stop for its whole idle time.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGenerate::~FakeGenerate() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeGenerate::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeGenerate::SetReply(Reply reply) {
  std::lock_guard lock(mu_);
  standing_ = std::move(reply);
}

void FakeGenerate::QueueReplies(std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  queued_.assign(replies.begin(), replies.end());
}

void FakeGenerate::ServeModels(std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  models_body_ = FakeLlamaCpp::ModelsBody(ids);
}

std::vector<FakeGenerate::Request> FakeGenerate::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeGenerate::WaitForRequests(size_t n) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= n; });
}

std::string FakeGenerate::GenerateBody(int64_t prompt_eval_count, int64_t prompt_eval_duration, int64_t eval_count,
                                       int64_t eval_duration, const std::string& model) {
  nlohmann::json j = {{"model", model},
                      {"created_at", "2026-12-14T10:00:00.000000Z"},
                      {"response", "I'm doing well, thank you for asking!"},
                      {"done", true},
                      {"done_reason", "stop"},
                      {"context", {1, 2, 3}},
                      {"total_duration", 1500000000},
                      {"load_duration", 20000000},
                      {"prompt_eval_count", prompt_eval_count},
                      {"eval_count", eval_count}};
  if (prompt_eval_duration >= 0) j["prompt_eval_duration"] = prompt_eval_duration;
  if (eval_duration >= 0) j["eval_duration"] = eval_duration;
  return j.dump();
}

FakeGenerate::Reply FakeGenerate::Speed(double tokens_per_second, double ttft_seconds) {
  // 60 answer tokens at the given speed.
  auto eval_ns = static_cast<int64_t>(60 / tokens_per_second * 1e9);
  return {200, GenerateBody(12, static_cast<int64_t>(ttft_seconds * 1e9), 60, eval_ns)};
}

}  // namespace testsupport
