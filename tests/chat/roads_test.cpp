// The local road (Ollama, llama.cpp) and custom models in the chat pipeline:
// replies, records, streamed replays and the failures each road reports.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "chat/custom.h"
#include "chat/pipeline.h"
#include "chat/forwarders.h"
#include "support/chat_fixture.h"
#include "logging/logging.h"
#include "store/custom_models.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;
using testsupport::ScopedEnv;
namespace wire = testsupport::wire;

// Both local-server variables point at one fake, so Ollama and llama.cpp calls are told apart only
// by path. Custom models belong to user "u" and point at endpoint_.
class ChatRoads : public apitest::ChatFixture {
 protected:
  // The key is stored exactly as given, padding included. CustomModels shows the padding gone from
  // the outgoing headers.
  std::string addCustomModel(const std::string& type, const std::string& key) {
    store::UserCustomModelWithKey m;
    m.UserID = "u";
    m.ModelID = store::GenerateCustomModelID();
    m.ProviderType = type;
    m.BaseURL = endpoint_.BaseURL();
    m.ModelName = "their-model";
    m.APIKey = key;
    EXPECT_TRUE(store::AddUserCustomModel(S(), m));
    return m.ModelID;
  }

  FakeProvider local_;
  FakeProvider endpoint_;
  ScopedEnv ollamaBase_{"OLLAMA_API_BASE", local_.BaseURL()};
  ScopedEnv llamaBase_{"LLAMA_CPP_API_BASE", local_.BaseURL()};
};

TEST_F(ChatRoads, LocalServersAnswer) {
  local_.On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("three word answer")));
  local_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("from llama cpp")));

  auto c = dispatch(state("ollama", "llama3:8b"));
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["model"], "ollama/llama3:8b");
  EXPECT_EQ(body["choices"][0]["message"]["content"], "three word answer");
  // Usage is counted in words: "three word answer" gives 3 completion tokens.
  EXPECT_EQ(body["usage"], json({{"prompt_tokens", 3}, {"completion_tokens", 3}, {"total_tokens", 6}}));
  EXPECT_EQ(local_.Last()->Json()["model"], "llama3:8b");
  // The model name goes to Ollama without the provider prefix, and the request is not streamed.
  EXPECT_EQ(local_.Last()->Json()["stream"], false);

  auto st = state("local", "model.gguf");
  // An uppercase source still selects llama.cpp, and so does the lowercase source in
  // LocalServerFailures.
  st.selectedSource = "LLAMA_CPP";
  auto l = dispatch(st);
  ASSERT_EQ(l.StatusCode(), 200) << l.ResponseBody();
  EXPECT_EQ(json::parse(l.ResponseBody())["choices"][0]["message"]["content"], "from llama cpp");
  EXPECT_EQ(local_.Last()->path, "/v1/chat/completions");
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "2");
  // Both local answers are recorded as successes with zero cost.
  EXPECT_EQ(Scalar("SELECT group_concat(provider || ':' || success_flag || ':' || estimated_cost_cents) FROM "
                   "user_interactions"),
            "ollama:1:0.0,local:1:0.0");

  // A streamed request is answered whole by Ollama, then replayed and recorded once.
  auto s = dispatch(state("ollama", "llama3:8b", true));
  EXPECT_EQ(s.ResponseHeader("Content-Type"), "text/event-stream");
  // The replayed stream splits the whole answer into pieces, the first of which is "three ".
  EXPECT_NE(s.ResponseBody().find(R"("content":"three ")"), std::string::npos);
  EXPECT_EQ(local_.Last()->Json()["stream"], false);
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "3");
}

TEST_F(ChatRoads, LocalServerFailures) {
  const std::string notFound = R"({"error":"model 'nope' not found, try pulling it first"})";
  // Ollama's 404 body is passed through verbatim, but the charset parameter is dropped from the
  // content type. The failure is recorded with success_flag 0.
  local_.On("POST", "/api/generate", FakeReply::Text(notFound, 404, "application/json; charset=utf-8"));
  auto c = dispatch(state("ollama", "nope"));
  EXPECT_EQ(c.StatusCode(), 404);
  EXPECT_EQ(c.ResponseBody(), notFound);
  EXPECT_EQ(c.ResponseHeader("Content-Type"), "application/json");
  EXPECT_EQ(Scalar("SELECT success_flag FROM user_interactions"), "0");

  // The streamed failure returns the same 404 and body but records no interaction.
  auto s = dispatch(state("ollama", "nope", true));
  EXPECT_EQ(s.StatusCode(), 404);
  EXPECT_EQ(s.ResponseBody(), notFound);
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), "1");  // the streamed one left none

  // An unreachable Ollama gives 502 with a name, a non-empty detail and a 16-character request id.
  ScopedEnv down("OLLAMA_API_BASE", FakeProvider::UnreachableURL());
  auto d = dispatch(state("ollama", "llama3:8b"));
  EXPECT_EQ(d.StatusCode(), 502);
  json body = json::parse(d.ResponseBody());
  EXPECT_EQ(body["error"], "ollama unreachable");
  EXPECT_FALSE(body["detail"].get<std::string>().empty());
  EXPECT_EQ(body["request_id"].get<std::string>().size(), 16u);

  ScopedEnv llamaDown("LLAMA_CPP_API_BASE", FakeProvider::UnreachableURL());
  auto st = state("local", "m.gguf");
  st.selectedSource = "llama_cpp";
  auto l = dispatch(st);
  EXPECT_EQ(l.StatusCode(), 502);
  EXPECT_EQ(json::parse(l.ResponseBody())["error"], "llama.cpp server unreachable");
}

// The local reserve at the end of the attempt list answers through its own server,
// plainly and streamed, when the cloud model before it fails.
TEST_F(ChatRoads, LocalReserveAnswersThroughTheLocalServer) {
  // The cloud candidate always fails with a 500, so every dispatch falls through to the reserve.
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ErrorBody("upstream broke", "server_error"), 500));
  local_.On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("local words here")));
  // Two candidates: the cloud model first, then a local Ollama reserve whose provider is spelled
  // "Local".
  auto withReserve = [&](bool stream) {
    auto st = state("openai", "gpt-4o", stream);
    st.ranked.resize(2);
    st.ranked[0].ModelID = "gpt-4o";
    st.ranked[0].Provider = "openai";
    st.ranked[1].ModelID = "llama3:8b";
    st.ranked[1].Provider = "Local";
    st.ranked[1].IsLocal = true;
    st.ranked[1].Source = "ollama";
    return st;
  };

  auto c = dispatch(withReserve(false));
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json body = json::parse(c.ResponseBody());
  // The reply names the reserve as Provider/ModelID. It is recorded under the lowercase "local"
  // with zero cost.
  EXPECT_EQ(body["model"], "Local/llama3:8b");
  EXPECT_EQ(body["choices"][0]["message"]["content"], "local words here");
  ASSERT_TRUE(local_.Last().has_value());
  EXPECT_EQ(local_.Last()->path, "/api/generate");
  EXPECT_EQ(local_.Last()->Json()["model"], "llama3:8b");
  EXPECT_EQ(Scalar("SELECT provider || ':' || estimated_cost_cents FROM user_interactions"), "local:0.0");

  auto s = dispatch(withReserve(true));
  EXPECT_EQ(s.ResponseHeader("Content-Type"), "text/event-stream");
  EXPECT_NE(s.ResponseBody().find(R"("model":"Local/llama3:8b")"), std::string::npos) << s.ResponseBody();
  EXPECT_NE(s.ResponseBody().find(R"("content":"local ")"), std::string::npos) << s.ResponseBody();
  // One local request for the plain dispatch and one for the streamed one.
  EXPECT_EQ(local_.RequestCount(), 2u);

  // Nothing answers: the reply names the last upstream failure, the local server's.
  ScopedEnv down("OLLAMA_API_BASE", FakeProvider::UnreachableURL());
  auto d = dispatch(withReserve(false));
  EXPECT_EQ(d.StatusCode(), 500);
  std::string detail = json::parse(d.ResponseBody())["detail"];
  EXPECT_EQ(detail.find("served by the local forwarders"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("upstream broke"), std::string::npos) << detail;  // the cloud's came first
  EXPECT_FALSE(detail.empty());
}

TEST_F(ChatRoads, CustomModels) {
  std::string id = addCustomModel("openai", "  sk-custom-secret ");
  endpoint_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("a three word")));
  json msgs = {{{"role", "user"}, {"content", "hello"}}};  // "user: hello", two words

  // The model is addressed as "custom/" plus the generated id. Upstream it is sent under the
  // stored model name.
  auto c = handle({{"model", "custom/" + id}, {"messages", msgs}});
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["model"], "Custom/" + id);
  EXPECT_EQ(body["usage"], json({{"prompt_tokens", 2}, {"completion_tokens", 3}, {"total_tokens", 5}}));
  // The padded key is trimmed and sent both as a bearer token and as X-API-Key.
  EXPECT_EQ(endpoint_.Last()->Header("Authorization"), "Bearer sk-custom-secret");
  EXPECT_EQ(endpoint_.Last()->Header("X-API-Key"), "sk-custom-secret");
  EXPECT_EQ(endpoint_.Last()->Json()["model"], "their-model");
  EXPECT_EQ(Scalar("SELECT provider || '|' || model_id FROM user_interactions"), "Custom|" + id);
  // A custom answer is recorded only in user_interactions.
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "0");

  // An endpoint failure: 502 with its status, and the key never quoted.
  endpoint_.On("POST", "/v1/chat/completions",
               FakeReply::Json(wire::ErrorBody("bad key sk-custom-secret"), 401));
  auto logPath = dir_ / "error.log";
  // The error log goes to a file for this one call. It is then pointed back at stderr so later
  // tests log as usual.
  int fd = ::open(logPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  logging::ErrorLogger.SetTarget(fd);
  // The "custom:" prefix is accepted as well as "custom/".
  auto f = handle({{"model", "custom:" + id}, {"messages", msgs}});
  logging::ErrorLogger.SetTarget(2);
  ::close(fd);
  EXPECT_EQ(f.StatusCode(), 502);
  // The upstream 401 is reported inside a 502 body.
  EXPECT_EQ(json::parse(f.ResponseBody()), json({{"error", "custom model request failed"}, {"status", 401}}));
  std::string log = testsupport::ReadFile(logPath);
  EXPECT_NE(log.find("custom model error: model_id=" + id + " status=401"), std::string::npos) << log;
  // The key is redacted from the logged upstream message.
  EXPECT_NE(log.find("bad key [redacted]"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-custom-secret"), std::string::npos) << log;

  // Streaming is refused before any look-up, also for an unknown id; nothing is recorded.
  size_t calls = endpoint_.RequestCount();
  for (std::string model : {"custom/" + id, std::string("custom/no-such-model")}) {
    auto s = handle({{"model", model}, {"messages", msgs}, {"stream", true}});
    EXPECT_EQ(s.StatusCode(), 400);
    EXPECT_EQ(s.ResponseBody(), R"({"error":"streaming not supported for custom models"})");
  }
  EXPECT_EQ(endpoint_.RequestCount(), calls);
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), "1");
}

// Tool calls come back unchanged, and the request's tools are forwarded as given.
TEST_F(ChatRoads, CustomModelToolCallsAreAnswered) {
  std::string id = addCustomModel("openai", "");
  json call = {{"id", "call_1"},
               {"type", "function"},
               {"function", {{"name", "get_weather"}, {"arguments", R"({"city":"Oslo"})"}}}};
  json reply = wire::ChatCompletion({{"content", nullptr}, {"tool_calls", json::array({call})}});
  reply["choices"][0]["finish_reason"] = "tool_calls";
  endpoint_.On("POST", "/v1/chat/completions", FakeReply::Json(reply));
  json tools = json::array({{{"type", "function"},
                             {"function", {{"name", "get_weather"}, {"parameters", {{"type", "object"}}}}}}});

  auto c = handle({{"model", "custom/" + id}, {"messages", {{{"role", "user"}, {"content", "weather?"}}}},
                   {"tools", tools}});
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["model"], "Custom/" + id);
  EXPECT_EQ(body["choices"][0]["finish_reason"], "tool_calls");
  ASSERT_EQ(body["choices"][0]["message"]["tool_calls"].size(), 1u);
  EXPECT_EQ(body["choices"][0]["message"]["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(body["choices"][0]["message"]["tool_calls"][0]["function"]["name"], "get_weather");
  EXPECT_EQ(body["choices"][0]["message"]["tool_calls"][0]["function"]["arguments"], R"({"city":"Oslo"})");
  EXPECT_EQ(endpoint_.Last()->Json()["tools"], tools);
}

// With the model chosen automatically, a failing custom candidate hands over to the next ranked
// one: nothing is written, and the callback switches the state. Named explicitly, the same failure
// is answered as a 502 carrying the upstream status.
TEST_F(ChatRoads, FailedAutomaticCustomCandidateHandsOver) {
  std::string id = addCustomModel("ollama", "");
  endpoint_.On("POST", "/api/generate", FakeReply::Text("down for maintenance", 503));
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("from the cloud")));

  auto st = state("custom", id);
  st.request.Model = "auto";
  st.ranked.resize(2);
  st.ranked[0].ModelID = id;
  st.ranked[0].Provider = "custom";
  st.ranked[1].ModelID = "gpt-4o";
  st.ranked[1].Provider = "openai";
  httpserver::RequestContext c(httpserver::IncomingRequest{}, platform::Context::Background());
  // The callback stands in for the pipeline's own candidate switch, rewriting the selected model,
  // provider and full id.
  auto chance = chat::customSecondChance(server_->chatServices, c, st, [&st](const chat::CandidateModel& cand) {
    st.selectedModel = cand.ModelID;
    st.selectedProvider = cand.Provider;
    st.fullID = cand.Provider + "/" + cand.ModelID;
  });
  ASSERT_EQ(chance, chat::customChance::kFellBack);
  EXPECT_FALSE(c.Written());
  EXPECT_EQ(st.fullID, "openai/gpt-4o");
  chat::chatDispatch(server_->chatServices, c, st);
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  EXPECT_EQ(json::parse(c.ResponseBody())["choices"][0]["message"]["content"], "from the cloud");

  // Named explicitly, the same failure is the 502.
  auto ex = state("custom", id);
  ex.request.Model = "custom/" + id;
  ex.ranked = st.ranked;
  httpserver::RequestContext e(httpserver::IncomingRequest{}, platform::Context::Background());
  EXPECT_EQ(chat::customSecondChance(server_->chatServices, e, ex, [](const chat::CandidateModel&) {}), chat::customChance::kAnswered);
  EXPECT_EQ(e.StatusCode(), 502);
  EXPECT_EQ(json::parse(e.ResponseBody())["status"], 503);
}

}  // namespace
