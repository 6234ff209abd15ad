#include "support/fake_llamacpp.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace testsupport {

FakeLlamaCpp::FakeLlamaCpp() : server_(std::make_unique<httplib::Server>()) {
  body_ = ModelsBody({"qwen2.5-7b-instruct-q4_k_m.gguf"});
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    requests_.push_back(req.path);
    if (status_ == 200 && req.path != "/v1/models") {
      res.status = 404;
      res.set_content(R"({"error":{"code":404,"message":"File Not Found","type":"not_found_error"}})",
                      "application/json");
      return;
    }
    res.status = status_;
    res.set_content(body_, "application/json; charset=utf-8");
  };
  server_->Get(".*", handler);
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeLlamaCpp::~FakeLlamaCpp() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeLlamaCpp::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeLlamaCpp::SetModels(std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  status_ = 200;
  body_ = ModelsBody(ids);
}

void FakeLlamaCpp::SetReply(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = std::move(body);
}

std::vector<std::string> FakeLlamaCpp::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::string FakeLlamaCpp::ModelsBody(const std::vector<std::string>& ids) {
  // The server lists each loaded model twice: in its own "models" list and in
  // the OpenAI-style "data" list that clients read.
  nlohmann::json models = nlohmann::json::array(), data = nlohmann::json::array();
  for (const auto& id : ids) {
    models.push_back({{"name", id},
                      {"model", id},
                      {"modified_at", ""},
                      {"size", ""},
                      {"digest", ""},
                      {"type", "model"},
                      {"description", ""},
                      {"tags", {""}},
                      {"capabilities", {"completion"}},
                      {"parameters", ""},
                      {"details", {{"parent_model", ""}, {"format", "gguf"}, {"family", ""}}}});
    data.push_back({{"id", id},
                    {"object", "model"},
                    {"created", 1735142223},
                    {"owned_by", "llamacpp"},
                    {"meta",
                     {{"vocab_type", 2},
                      {"n_vocab", 152064},
                      {"n_ctx_train", 32768},
                      {"n_embd", 3584},
                      {"n_params", 7615616512LL},
                      {"size", 4677120000LL}}}});
  }
  return nlohmann::json{{"models", models}, {"object", "list"}, {"data", data}}.dump();
}

}  // namespace testsupport
