// The tool road of the chat pipeline over a real store: fallback past bad
// arguments and missing models, the records, the episode pin, the refusals
// and the streamed tool reply.

#include <gtest/gtest.h>

#include "chat/stream.h"
#include "chat/tools.h"
#include "support/chat_fixture.h"
#include "store/model_validator.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

const json kTools = json::parse(R"([{"type": "function", "function": {"name": "get_weather",
  "parameters": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}}])");

// Builds an upstream completion whose single assistant message has null content and one
// get_weather call carrying the given raw argument string; the id defaults to "c1", so tests that
// follow a call by id pass their own.
json callReply(const std::string& args, const std::string& id = "c1") {
  json reply = wire::ChatCompletion(
      {{"content", nullptr},
       {"tool_calls", {{{"id", id}, {"type", "function"}, {"function", {{"name", "get_weather"}, {"arguments", args}}}}}}});
  // The finish reason is set on the built body so the reply ends as a tool-call stop, which the
  // streamed and unstreamed answers are expected to echo.
  reply["choices"][0]["finish_reason"] = "tool_calls";
  return reply;
}

class ToolRoad : public apitest::ChatFixture {
 protected:
  // Registers gpt-a and gpt-b as openai rows in provider_models and then reloads the validator
  // from the database, so both models are known before any test dispatches; a failed load aborts
  // the test in SetUp.
  void SetUp() override {
    ChatFixture::SetUp();
    for (const char* id : {"gpt-a", "gpt-b"}) {
      Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openai', ?)", std::string(id));
    }
    ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
  }

  // The dispatch of a tool request over gpt-a then gpt-b.
  httpserver::RequestContext dispatch(bool stream = false) {
    // The bound request carries one user message and kTools; Stream is set on both the state and
    // the request copy, and ranked holds the two attempts in the order the fallback walks them.
    chat::chatPipelineState st = state("openai", "gpt-a", stream);
    auto bound = chat::BindChatCompletionRequest(json{{"messages", {{{"role", "user"}, {"content", "hello there"}}}},
                                                     {"tools", kTools}}.dump());
    st.request = *bound;
    st.request.Stream = stream;
    st.needsTools = true;
    st.ranked.resize(2);
    st.ranked[0].Provider = st.ranked[1].Provider = "openai";
    st.ranked[0].ModelID = "gpt-a";
    st.ranked[1].ModelID = "gpt-b";
    return ChatFixture::dispatch(st);
  }

  // Stores the reply per model and registers the one upstream route; the handler reads replies_ at
  // request time and picks by the request body's "model". An unknown model gets a 404 error body,
  // a string reply is sent verbatim as text with 404 (so a test can hand raw upstream error text),
  // and any other JSON is a normal JSON reply.
  void answer(const std::string& model, json reply) {
    replies_[model] = std::move(reply);
    cloud_.On("POST", "/v1/chat/completions", [this](const testsupport::RecordedRequest& r) {
      auto it = replies_.find(r.Json().value("model", ""));
      if (it == replies_.end()) return FakeReply::Json(wire::ErrorBody("no such model"), 404);
      if (it->second.is_string()) return FakeReply::Text(it->second.get<std::string>(), 404);
      return FakeReply::Json(it->second);
    });
  }

  // Model id to upstream reply; a later answer() for the same model replaces the earlier reply.
  std::map<std::string, json> replies_;
};

TEST_F(ToolRoad, BadArgumentsPassToTheNextAttemptAndTheAnswerIsPriced) {
  // gpt-a's call lacks the required "city", so the argument check rejects it and the pipeline
  // moves on to gpt-b.
  answer("gpt-a", callReply(R"({"town":"Bern"})"));  // misses the required "city"
  json good = callReply(R"({"city":"Bern"})");
  good["usage"] = {{"prompt_tokens", 120}, {"completion_tokens", 9}};
  answer("gpt-b", good);
  auto c = dispatch();
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["model"], "openai/gpt-b");
  EXPECT_EQ(body["choices"][0]["finish_reason"], "tool_calls");
  EXPECT_EQ(body["choices"][0]["message"]["tool_calls"][0]["function"]["arguments"], R"({"city":"Bern"})");
  EXPECT_EQ(body["choices"][0]["message"]["tool_calls"][0]["type"], "function");
  // total_tokens is filled in by the pipeline: 120 prompt plus 9 completion gives 129.
  EXPECT_EQ(body["usage"], json({{"prompt_tokens", 120}, {"completion_tokens", 9}, {"total_tokens", 129}}));
  EXPECT_FALSE(server_->chatServices.isModelFailed("u", "openai", "gpt-a"));  // bad arguments never mark

  // Unpriced and not free: one cent per started thousand tokens, in both records; no totals.
  EXPECT_EQ(Scalar("SELECT model_id || '|' || estimated_tokens || '|' || estimated_cost_cents FROM interactions"),
            "openai/gpt-b|129|1.0");
  EXPECT_EQ(Scalar("SELECT provider || '|' || estimated_tokens || '|' || actual_output_tokens || '|' || "
                   "estimated_cost_cents FROM user_interactions"),
            "openai|120|9|1.0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_stats"), "0");
  // The answer with calls pins the episode of user "u", session "u" to the model that answered,
  // not to the first ranked one.
  auto pin = server_->chatServices.getToolEpisodeLock("u", "u");
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->LLMID, "openai/gpt-b");

  // Both bad: the 500 with the last error.
  answer("gpt-b", callReply("{}"));
  auto failed = dispatch();
  EXPECT_EQ(failed.StatusCode(), 500);
  EXPECT_EQ(json::parse(failed.ResponseBody())["detail"], "invalid tool-call arguments emitted by model");
}

TEST_F(ToolRoad, AMissingModelIsMarked) {
  // A string reply goes out as 404 text with code model_not_found, which the pipeline treats as a
  // missing model: gpt-a is marked failed for user "u" and gpt-b answers.
  answer("gpt-a", json("{\"error\":{\"code\":\"model_not_found\"}}"));
  answer("gpt-b", wire::ChatText("no tools needed"));
  // A pin on gpt-a is set beforehand so the test can see the plain answer release it.
  server_->chatServices.setToolEpisodeLock("u", "u", "openai", "gpt-a", "openai/gpt-a");
  auto c = dispatch();
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  EXPECT_EQ(json::parse(c.ResponseBody())["choices"][0]["message"]["content"], "no tools needed");
  EXPECT_TRUE(server_->chatServices.isModelFailed("u", "openai", "gpt-a"));
  EXPECT_FALSE(server_->chatServices.getToolEpisodeLock("u", "u"));  // an answer without calls releases the episode
}

TEST_F(ToolRoad, RefusalsBeforeAnyCall) {
  // An explicit ollama model with tools is refused with 400 before any upstream call.
  auto c = handle({{"model", "ollama/qwen2.5"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"tools", kTools}});
  EXPECT_EQ(c.StatusCode(), 400);
  EXPECT_EQ(json::parse(c.ResponseBody())["error"],
            "model 'qwen2.5' (provider 'ollama') is not tool-capable for this request");

  // Every attempt unable to call tools.
  chat::chatPipelineState st = state("ollama", "qwen2.5");
  st.needsTools = true;
  st.ranked.resize(1);
  st.ranked[0].Provider = "local";
  st.ranked[0].ModelID = "llama3";
  // A fresh context with an empty incoming request is dispatched straight through chatDispatch
  // rather than through the fixture helper.
  httpserver::RequestContext none(httpserver::IncomingRequest{}, platform::Context::Background());
  chat::chatDispatch(server_->chatServices, none, st);
  EXPECT_EQ(none.StatusCode(), 400);
  EXPECT_EQ(none.ResponseBody(), R"({"error":"no tool-capable models available for this request"})");

  // Neither refusal reached the upstream or wrote a record.
  EXPECT_EQ(cloud_.RequestCount(), 0u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), "0");
}

TEST_F(ToolRoad, AnEpisodeStaysOnItsModelUntilAnAnswerWithoutCalls) {
  answer("gpt-a", callReply(R"({"city":"Bern"})", "call_1"));
  json ask = {{"model", "openai/gpt-a"},
              {"messages", {{{"role", "user"}, {"content", "weather in Bern?"}}}},
              {"tools", kTools}};
  // The first, explicit request gets call_1 from gpt-a and pins the episode to it.
  auto first = handle(ask);
  ASSERT_EQ(first.StatusCode(), 200) << first.ResponseBody();
  json message = json::parse(first.ResponseBody())["choices"][0]["message"];

  // The client's usual loop: the assistant message as returned plus the tool result, model "auto".
  json loop = {{"model", "auto"},
               {"messages", {ask["messages"][0], message,
                             {{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "sunny"}}}},
               {"tools", kTools}};
  // The follow-up asks for "auto", yet it is served by gpt-a because the pin holds; its text-only
  // answer then releases the pin.
  answer("gpt-a", wire::ChatText("It is sunny in Bern."));
  auto second = handle(loop);
  ASSERT_EQ(second.StatusCode(), 200) << second.ResponseBody();
  EXPECT_EQ(json::parse(second.ResponseBody())["model"], "openai/gpt-a");
  // The tool result is forwarded upstream as the third message with its tool_call_id intact.
  EXPECT_EQ(cloud_.Last()->Json()["messages"][2]["tool_call_id"], "call_1");
  EXPECT_FALSE(server_->chatServices.getToolEpisodeLock("u", "u"));

}

TEST_F(ToolRoad, StreamedToolCallsCarryTheirIndex) {
  // A reply with two calls, so the stream must number them with index 0 and 1.
  json reply = wire::ChatCompletion(
      {{"content", nullptr},
       {"tool_calls", {{{"id", "c1"}, {"type", "function"}, {"function", {{"name", "get_weather"}, {"arguments", R"({"city":"Bern"})"}}}},
                       {{"id", "c2"}, {"type", "function"}, {"function", {{"name", "get_weather"}, {"arguments", R"({"city":"Genf"})"}}}}}}});
  reply["choices"][0]["finish_reason"] = "tool_calls";
  answer("gpt-a", reply);
  auto c = dispatch(true);
  ASSERT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(c.ResponseHeader("Content-Type"), "text/event-stream");
  std::vector<std::string> events;
  const std::string& body = c.ResponseBody();
  // Splits the event-stream body at blank lines; every event must start with "data: " and end in
  // "\n\n", and a trailing piece without the terminator aborts the test.
  for (size_t pos = 0; pos < body.size();) {
    size_t end = body.find("\n\n", pos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(body.substr(pos, 6), "data: ");
    events.push_back(body.substr(pos + 6, end - pos - 6));
    pos = end + 2;
  }
  // Exactly three events: one delta holding the role and both calls, one empty delta with the
  // finish reason, and the [DONE] marker.
  ASSERT_EQ(events.size(), 3u) << body;
  json first = json::parse(events[0]);
  EXPECT_EQ(first["model"], "openai/gpt-a");
  EXPECT_EQ(first["choices"][0]["finish_reason"], nullptr);
  EXPECT_EQ(first["choices"][0]["delta"], json::parse(R"({"role": "assistant", "tool_calls": [
    {"index": 0, "id": "c1", "type": "function", "function": {"name": "get_weather", "arguments": "{\"city\":\"Bern\"}"}},
    {"index": 1, "id": "c2", "type": "function", "function": {"name": "get_weather", "arguments": "{\"city\":\"Genf\"}"}}]})"));
  json last = json::parse(events[1]);
  EXPECT_EQ(last["choices"][0]["delta"], json::object());
  EXPECT_EQ(last["choices"][0]["finish_reason"], "tool_calls");
  // Both chunks share one completion id.
  EXPECT_EQ(last["id"], first["id"]);
  EXPECT_EQ(events[2], "[DONE]");

  // Recorded once, as a replay is; the pin is set as for an unstreamed answer.
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "1");
  // The streamed answer is recorded once with 0 output tokens, and user_stats stays empty as in
  // the unstreamed case.
  EXPECT_EQ(Scalar("SELECT model_id || '|' || actual_output_tokens FROM user_interactions"), "openai/gpt-a|0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_stats"), "0");
  // An answer with calls sets the pin whether or not it was streamed.
  EXPECT_TRUE(server_->chatServices.getToolEpisodeLock("u", "u"));
}

}  // namespace
