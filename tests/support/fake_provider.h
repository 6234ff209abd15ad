#pragma once
// A scriptable stand-in for any HTTP model server (cloud providers, Ollama,
// llama.cpp, custom OpenAI-compatible endpoints) on 127.0.0.1, any free port.
//
//   testsupport::FakeProvider fake;
//   fake.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("hi")));
//   client options: base URL = fake.BaseURL()
//   ... call ...
//   fake.Last()->Header("Authorization") == "Bearer sk-test"
//   fake.Last()->Json()["model"] == "gpt-4o"
//
// Every request is recorded (method, path, query, headers, body). A reply can
// carry any status, headers and body, wait before answering, or hang until the
// client hangs up. Accepted and closed TCP connections are counted, so a test
// or benchmark can see connection reuse and a client's hang-up.
// Unscripted requests get 404 with an OpenAI-style error body.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

struct RecordedRequest {
  std::string method;
  std::string path;                                  // without the query
  std::multimap<std::string, std::string> query;     // decoded query parameters
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name, case-insensitive; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  std::string Query(const std::string& name) const;
  // The body parsed as JSON (discarded value when it is not JSON).
  nlohmann::json Json() const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering
  bool hang = false;                   // never answer; return once the client hangs up
  bool cut = false;                    // send the headers and half the body, then drop the connection
  bool endless = false;                // send the body again and again until the client hangs up

  static FakeReply Json(const nlohmann::json& body, int status = 200);
  static FakeReply Text(std::string body, int status, std::string content_type = "text/plain");
  static FakeReply Hang();
};

class FakeProvider {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  // "http://127.0.0.1:<port>"
  std::string BaseURL() const;
  int Port() const { return port_; }

  // Scripts the reply for one method and exact path (later calls replace earlier ones).
  void On(const std::string& method, const std::string& path, FakeReply reply);
  void On(const std::string& method, const std::string& path, Handler handler);
  // Reply for every request that has no script of its own.
  void OnAny(FakeReply reply);

  std::vector<RecordedRequest> Requests() const;
  std::optional<RecordedRequest> Last() const;
  size_t RequestCount() const;
  // Forgets scripts and recorded requests (counters stay).
  void Reset();

  // TCP connections accepted / finished (closed by either side) so far.
  size_t ConnectionsAccepted() const { return accepted_.load(); }
  size_t ConnectionsClosed() const { return closed_.load(); }
  // Waits until a hanging or endless reply saw its client hang up; false when `limit` passed first.
  bool WaitForHangUp(std::chrono::milliseconds limit) const;
  // Waits until at least `n` requests arrived; false when `limit` passed first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit) const;

  // An address on 127.0.0.1 where nothing listens.
  static std::string UnreachableURL();

  struct Impl;

 private:
  FakeReply answer(const RecordedRequest& req);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> closed_{0};

  mutable std::mutex mu_;  // guards everything below
  mutable std::condition_variable cv_;
  std::map<std::pair<std::string, std::string>, Handler> scripts_;
  std::optional<FakeReply> fallback_;
  std::vector<RecordedRequest> requests_;
  size_t hang_ups_ = 0;
  bool stopping_ = false;

  friend struct Impl;
};

// Reply bodies in each provider's real wire format.
namespace wire {

// OpenAI-style chat completion (OpenAI, OpenRouter, NVIDIA, Groq, DeepSeek,
// Mistral, Moonshot, DashScope, Z.AI, llama.cpp): one choice with this message
// (role "assistant" is added when missing).
nlohmann::json ChatCompletion(nlohmann::json message);
// The same with a plain text answer.
nlohmann::json ChatText(const std::string& content);
// An OpenAI chat completion with no choices.
nlohmann::json EmptyChatCompletion();
// OpenAI Responses: the given output items; "output_text" only when given.
nlohmann::json Responses(nlohmann::json output, std::optional<std::string> output_text = std::nullopt);
// Gemini generateContent: one candidate with these parts.
nlohmann::json GeminiContent(nlohmann::json parts);
// Anthropic Messages: these content blocks.
nlohmann::json AnthropicMessage(nlohmann::json blocks);
// Ollama /api/generate with "stream": false: the whole answer in "response".
nlohmann::json OllamaGenerate(const std::string& response, const std::string& model = "llama3:8b");
// OpenAI-style model list {"object":"list","data":[{"id":...}]}.
nlohmann::json ModelList(const std::vector<std::string>& ids);
// Google's model list {"models":[{"name":"models/<id>", ...}]}.
nlohmann::json GeminiModelList(const std::vector<std::string>& ids);
// DashScope's native model list {"output":{"models":[{"model":<id>, ...}]}}.
nlohmann::json DashScopeModelList(const std::vector<std::string>& ids);
// One model of OpenRouter's list, as far as its capabilities go.
struct OpenRouterModelInfo {
  std::string id;
  std::vector<std::string> supported_parameters;
  int64_t context_length = 0;
  std::vector<std::string> input_modalities{"text"};
  std::vector<std::string> output_modalities{"text"};
  int64_t max_completion_tokens = 0;
  bool is_moderated = false;
};
// OpenRouter's model list {"data":[{"id", "canonical_slug", "supported_parameters", "architecture", "top_provider", ...}]}.
nlohmann::json OpenRouterModelList(const std::vector<OpenRouterModelInfo>& models);
// OpenAI-style error body {"error":{"message":...,"type":...}}.
nlohmann::json ErrorBody(const std::string& message, const std::string& type = "invalid_request_error");
// OpenAI's answer (with status 404) for a model the key cannot use.
nlohmann::json ModelNotFound(const std::string& model);

}  // namespace wire

}  // namespace testsupport
