// POST /v1/messages on a running server over a real store, the provider
// client pointed at a loopback fake: answers whole and streamed, the refusals,
// the key check's error object, a chat failure passed on, and the one record
// of each answer under the authenticated user.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/auth.h"
#include "support/chat_fixture.h"
#include "support/server_fixture.h"
#include "store/model_validator.h"
#include "store/users.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;
using testsupport::ScopedEnv;
namespace wire = testsupport::wire;

// Fixture for each test: an account named "coder" whose key goes into key_, one provider_models
// row for openai/gpt-4o, a fake cloud route that answers every chat completion with "Hello from
// the fake", and a server running over the store.
class AnthropicEndpoint : public apitest::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    key_ = AddAccount("coder");
    // The row is inserted before the validator loads from the database, so the load sees
    // openai/gpt-4o and requests for that model pass validation.
    Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openai', 'gpt-4o')");
    ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
    // The fake route is registered before the server starts, so even the first request finds it.
    cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("Hello from the fake")));
    // The server is built last, once the store, the validator and the fake provider are ready.
    srv_ = std::make_unique<apitest::RunningServer>(nullptr, server_);
  }

  // Any header list the caller passes replaces the default x-api-key header, so the key-check
  // tests control authentication fully. A JSON string body goes out as it stands, which lets a
  // test send text that is not valid JSON.
  httplib::Result post(const json& body, httplib::Headers headers = {}, const std::string& path = "/v1/messages") {
    if (headers.empty()) headers = {{"x-api-key", key_}};
    return srv_->Client()->Post(path, headers, body.is_string() ? body.get<std::string>() : body.dump(),
                                "application/json");
  }

  // Builds the smallest accepted request, with a model that matches the seeded row. "stream" is
  // set only when true, so a whole-answer request has no stream key at all.
  static json hello(bool stream = false) {
    json b = {{"model", "openai/gpt-4o"},
              {"max_tokens", 64},
              {"messages", json::array({{{"role", "user"}, {"content", "Say hello"}}})}};
    if (stream) b["stream"] = true;
    return b;
  }

  // Builds the Anthropic error envelope, {"type":"error","error":{"type":...,"message":...}}, so a
  // whole body can be compared at once.
  static json errorObject(const std::string& type, const std::string& message) {
    return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
  }

  std::string key_;
  std::unique_ptr<apitest::RunningServer> srv_;
};

TEST_F(AnthropicEndpoint, WholeAnswerRecordedOnceUnderTheUser) {
  // The session header is sent here so the user_interactions row can be checked for it below.
  auto r = post(hello(), {{"x-api-key", key_}, {"X-Session-ID", "s-42"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  json reply = json::parse(r->body);
  // The id is random, so it is matched by pattern and then erased before the rest of the reply is
  // compared as one object.
  EXPECT_THAT(reply["id"].get<std::string>(), testing::MatchesRegex("msg_[0-9a-f]{16}"));
  reply.erase("id");
  // "user: Say hello" is 3 words (3 tokens); the answer 4 words (5 tokens).
  EXPECT_EQ(reply, json::parse(R"({"type":"message","role":"assistant","model":"openai/gpt-4o",
      "content":[{"type":"text","text":"Hello from the fake"}],"stop_reason":"end_turn","stop_sequence":null,
      "usage":{"input_tokens":3,"output_tokens":5}})"));
  // Exactly one upstream call is made, and the client's max_tokens of 64 reaches the provider
  // unchanged.
  EXPECT_EQ(cloud_.RequestCount(), 1u);
  EXPECT_EQ(cloud_.Last()->Json()["max_tokens"], 64);
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "1");
  // The record ties the authenticated user to the X-Session-ID value, giving "coder s-42".
  EXPECT_EQ(Scalar("SELECT user_id || ' ' || session_id FROM user_interactions"), "coder s-42");
  EXPECT_EQ(Scalar("SELECT sum(request_count) FROM user_stats WHERE user_id = 'coder'"), "1");
}

TEST_F(AnthropicEndpoint, StreamedAnswerIsAReplayOfTheSameMessage) {
  auto r = post(hello(true));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // A streamed answer uses SSE headers in place of the JSON content type.
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
  std::vector<std::string> names;
  std::string text;
  // Walks the SSE body, where each event is "event: NAME\n", then "data: JSON", then a blank line.
  // The offset 7 skips "event: ", nl + 7 skips the newline plus "data: ", and end + 2 moves past
  // "\n\n" to the next event.
  for (size_t at = 0; (at = r->body.find("event: ", at)) != std::string::npos;) {
    size_t nl = r->body.find('\n', at);
    names.push_back(r->body.substr(at + 7, nl - at - 7));
    ASSERT_EQ(r->body.compare(nl + 1, 6, "data: "), 0);
    size_t end = r->body.find("\n\n", nl);
    json data = json::parse(r->body.substr(nl + 7, end - nl - 7));
    // Every data payload repeats its event name in its "type" field.
    EXPECT_EQ(data["type"], names.back());
    // Only text deltas add to the text, so the joined deltas must equal the whole answer.
    if (names.back() == "content_block_delta") text += data["delta"]["text"].get<std::string>();
    at = end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"message_start", "content_block_start", "content_block_delta",
                                             "content_block_stop", "message_delta", "message_stop"}));
  EXPECT_EQ(text, "Hello from the fake");
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "1");  // the chat pipeline records it, once
}

TEST_F(AnthropicEndpoint, BadInputIsRefusedBeforeThePipeline) {
  struct Case {
    const char* name;
    json body;  // a string is sent as it stands
    std::string message;  // empty: only the type is checked
  };
  // A conversation made only of a tool-role message has no user or assistant message to convert.
  json noMessages = hello();
  noMessages["messages"] = json::array({{{"role", "tool"}, {"content", "x"}}});
  json blankModel = hello();
  blankModel["model"] = "  ";
  json zero = hello();
  // Zero and a negative max_tokens get different messages: 0 fails the 'required' tag check, while
  // -5 gets the "> 0" message.
  zero["max_tokens"] = 0;
  json negative = hello();
  negative["max_tokens"] = -5;
  const std::vector<Case> cases = {
      {"not JSON", json("{not json"), ""},
      {"max_tokens 0", zero,
       "Key: 'AnthropicMessagesRequest.MaxTokens' Error:Field validation for 'MaxTokens' failed on the 'required' tag"},
      {"max_tokens below 0", negative, "max_tokens must be > 0"},
      {"blank model", blankModel, "model is required"},
      {"no convertible message", noMessages, "messages must contain at least one user/assistant message"},
  };
  for (const Case& k : cases) {
    auto r = post(k.body);
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, 400) << k.name;
    json body = json::parse(r->body);
    EXPECT_EQ(body["type"], "error") << k.name;
    EXPECT_EQ(body["error"]["type"], "invalid_request_error") << k.name;
    if (!k.message.empty()) EXPECT_EQ(body["error"]["message"], k.message) << k.name;
  }
  // None of the refused requests reached the provider or wrote a record.
  EXPECT_EQ(cloud_.RequestCount(), 0u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), "0");
}

TEST_F(AnthropicEndpoint, KeyCheckAnswersInTheAnthropicErrorObject) {
  struct Case {
    httplib::Headers headers;
    std::string message;
  };
  // The three header shapes are: no key header at all, an unknown x-api-key, and an Authorization
  // header that is not "Bearer <key>".
  const std::vector<Case> cases = {
      {{{"X-Custom", "1"}}, "Missing Authorization header or X-API-Key header"},
      {{{"x-api-key", "not-a-key"}}, "Invalid API key"},
      {{{"Authorization", "Basic abc"}}, "Invalid Authorization header format. Expected 'Bearer <api_key>'"},
  };
  for (const Case& k : cases) {
    auto r = post(hello(), k.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(json::parse(r->body), errorObject("authentication_error", k.message)) << r->body;
  }
  // Moving the expiry into the past turns coder's key into an expired one for the next request.
  Exec("UPDATE users SET api_key_expires_at = '2020-01-01T00:00:00Z' WHERE username = 'coder'");
  auto expired = post(hello());
  EXPECT_EQ(json::parse(expired->body), errorObject("authentication_error", "API key expired"));
  // The other routes keep their own bodies.
  auto chat = post(hello(), {{"X-Custom", "1"}}, "/v1/chat/completions");
  EXPECT_EQ(json::parse(chat->body), json({{"error", "Missing Authorization header or X-API-Key header"}}));
  EXPECT_EQ(cloud_.RequestCount(), 0u);
}

TEST_F(AnthropicEndpoint, ChatFailureKeepsItsStatusAndText) {
  // The Ollama base is pointed at an address nothing listens on, so the chat call fails with an
  // unreachable error.
  ScopedEnv ollama("OLLAMA_API_BASE", testsupport::FakeProvider::UnreachableURL());
  json body = hello();
  body["model"] = "ollama/llama3:8b";
  auto r = post(body);
  ASSERT_TRUE(r);
  // The chat pipeline's 502 is passed through unchanged.
  EXPECT_EQ(r->status, 502);
  json reply = json::parse(r->body);
  EXPECT_EQ(reply["type"], "error");
  EXPECT_EQ(reply["error"]["type"], "api_error");
  // The message field holds the chat failure's JSON body as a string, so it is parsed a second
  // time to check its error text and its 16-hex request id.
  json chat = json::parse(reply["error"]["message"].get<std::string>());
  EXPECT_EQ(chat["error"], "ollama unreachable");
  EXPECT_THAT(chat["request_id"].get<std::string>(), testing::MatchesRegex("[0-9a-f]{16}"));
}

TEST_F(AnthropicEndpoint, AdapterNamesTheReplyAfterTheRequest) {
  ScopedEnv on("VELNORA_CLAUDE_CODE_ADAPTER", "true");
  json body = hello();
  // A tool_use and its tool_result are included so the adapter path has to handle tool blocks in
  // the history.
  body["messages"] = json::array({
      {{"role", "user"}, {"content", "list"}},
      {{"role", "assistant"},
       {"content", json::array({{{"type", "tool_use"}, {"id", "u1"}, {"name", "ls"}, {"input", json::object()}}})}},
      {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "u1"}, {"content", "a.txt"}}})}},
  });
  // A bare id is routed to "openai/gpt-4o": only the adapter names the reply after the request.
  body["model"] = "gpt-4o";
  // The claude-cli User-Agent marks the client. Both requests send it, so only the adapter setting
  // differs between them.
  const httplib::Headers claudeCode = {{"x-api-key", key_}, {"User-Agent", "claude-cli/1.0 (external, Claude-Code)"}};
  auto r = post(body, claudeCode);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json reply = json::parse(r->body);
  EXPECT_THAT(reply["id"].get<std::string>(), testing::MatchesRegex("msg_[0-9a-f]{16}"));
  // With the adapter on, the reply echoes the requested id "gpt-4o" rather than the routed model.
  EXPECT_EQ(reply["model"], "gpt-4o");
  EXPECT_EQ(reply["content"][0]["text"], "Hello from the fake");
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "1");

  // The adapter off, the same client's reply names the model that answered.
  ScopedEnv off("VELNORA_CLAUDE_CODE_ADAPTER", "false");
  json plain = hello();
  plain["model"] = "gpt-4o";
  auto p = post(plain, claudeCode);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->status, 200) << p->body;
  // With the adapter off, the reply names the model that answered.
  EXPECT_EQ(json::parse(p->body)["model"], "openai/gpt-4o");
}

}  // namespace
