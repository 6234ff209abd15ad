// The chat pipeline in-process over a real store: the key check, the attempt
// list, fallback with the exclusion cache, and a client that hangs up.

#include <gtest/gtest.h>

#include <atomic>

#include "api/auth.h"
#include "chat/pipeline.h"
#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "support/chat_fixture.h"
#include "support/server_fixture.h"
#include "store/prefs.h"
#include "store/model_validator.h"
#include "store/users.h"
#include "support/fake_provider.h"
#include "support/store_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

chat::CandidateModel candidate(const std::string& model, const std::string& provider, bool local = false) {
  chat::CandidateModel c;
  c.ModelID = model;
  c.Provider = provider;
  c.IsLocal = local;
  return c;
}

class ChatPipeline : public apitest::ChatFixture {
 protected:
  ChatPipeline() : ChatFixture({{"openai", "sk-test"}, {"openrouter", "sk-or-test"}}) {}

  // The dispatch stage over a prepared selection and ranked list.
  httpserver::RequestContext dispatch(const std::vector<chat::CandidateModel>& ranked, const std::string& provider,
                               const std::string& model, platform::Context ctx = platform::Context::Background()) {
    chat::chatPipelineState st = state(provider, model);
    st.ranked = ranked;
    return ChatFixture::dispatch(st, std::move(ctx));
  }

  size_t callsFor(const std::string& model) {
    size_t n = 0;
    for (const auto& r : cloud_.Requests()) n += r.Json().value("model", "") == model;
    return n;
  }
};

TEST_F(ChatPipeline, KeyHeaderForms) {
  std::string key = AddAccount("default");
  std::string other = AddAccount("expired-user");
  Exec("UPDATE users SET api_key_expires_at = '2020-01-01T00:00:00Z' WHERE username = 'expired-user'");
  apitest::RunningServer srv({}, server_);
  auto client = srv.Client();
  const std::string badBody = "{";  // a key that passes reaches the handler's bind error

  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
    std::string error;
  };
  const std::string fmtErr = "Invalid Authorization header format. Expected 'Bearer <api_key>'";
  const std::vector<Case> cases = {
      {"lower-case scheme", {{"Authorization", "bearer " + key}}, 400, ""},
      {"upper-case scheme, blanks", {{"Authorization", "  BEARER    " + key + "  "}}, 400, ""},
      {"X-API-Key", {{"x-api-key", key}}, 400, ""},
      {"empty Authorization, X-API-Key", {{"Authorization", " "}, {"X-API-Key", key}}, 400, ""},
      {"scheme only", {{"Authorization", "Bearer"}, {"X-API-Key", key}}, 401, fmtErr},
      {"basic", {{"Authorization", "Basic " + key}}, 401, fmtErr},
      {"tab after scheme", {{"Authorization", "Bearer\t" + key}, {"X-API-Key", key}}, 401, fmtErr},
      {"key and more", {{"Authorization", "Bearer " + key + " extra"}}, 401, "Invalid API key"},
      {"none", {}, 401, "Missing Authorization header or X-API-Key header"},
      {"expired", {{"Authorization", "Bearer " + other}}, 401, "API key expired"},
  };
  for (const Case& k : cases) {
    auto r = client->Post("/api/chat/completions", k.headers, badBody, "application/json");
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name << ": " << r->body;
    if (k.status == 401) {
      json body = json::parse(r->body);
      EXPECT_EQ(body["error"], k.error) << k.name;
      if (k.error == "API key expired") {
        EXPECT_EQ(body["message"], "Your API key has expired. Please rotate it from the dashboard.");
      }
    }
  }
  auto out = client->Post("/api/auth/logout", {{"Authorization", "Bearer " + key}}, "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->body, R"({"message":"logged out successfully"})");
}

TEST_F(ChatPipeline, UserIDInContextIsTheName) {
  std::string key = AddAccount("default");
  auto mw = api::AuthMiddleware(store_);
  httpserver::IncomingRequest in;
  in.headers = {{"Authorization", "Bearer " + key}};
  httpserver::RequestContext c(in, platform::Context::Background());
  std::string seen;
  c.SetHandlers(std::make_shared<httpserver::HandlersChain>(httpserver::HandlersChain{
                    mw, [&](httpserver::RequestContext& ctx) { seen = api::GetUserIDFromContext(ctx); }}),
                {});
  c.Run();
  EXPECT_EQ(seen, "default");
  EXPECT_EQ(api::GetUserFromContext(c)->Username, "default");
}

TEST_F(ChatPipeline, VendorModelIdsAreValidatedWholeAndSentUnchanged) {
  for (const char* id : {"deepseek/deepseek-chat", "deepseek/deepseek-chat:free", "deepseek/deepseek-chat-v3.1"}) {
    Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openrouter', ?)", std::string(id));
  }
  Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openai', 'gpt-4o')");
  ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
  cloud_.On("POST", "/api/v1/chat/completions", FakeReply::Json(wire::ChatText("routed")));
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("direct")));

  auto c = handle({{"model", "openrouter/deepseek/deepseek-chat"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}});
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  EXPECT_EQ(json::parse(c.ResponseBody())["model"], "openrouter/deepseek/deepseek-chat");
  EXPECT_EQ(cloud_.Last()->path, "/api/v1/chat/completions");
  EXPECT_EQ(cloud_.Last()->Json()["model"], "deepseek/deepseek-chat");

  // A model the provider does not list and no suggestion for an unknown provider.
  auto bad = handle({{"model", "nosuchprovider/x"}, {"messages", json::array()}});
  EXPECT_EQ(bad.StatusCode(), 400);
  EXPECT_EQ(json::parse(bad.ResponseBody())["error"],
            "Invalid model name 'x' for provider 'nosuchprovider'. Check /api/models/valid for valid models.");

  // The user's answer-length cap lowers a larger request and keeps a smaller one.
  store::UserPrefs prefs = store::DefaultUserPrefs();
  prefs.MaxResponseTokens = 100;
  ASSERT_TRUE(store::SaveUserPrefs(S(), "u", prefs));
  for (auto [asked, sent] : {std::pair{0, 100}, std::pair{500, 100}, std::pair{40, 40}}) {
    json body = {{"model", "openai/gpt-4o"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
    if (asked) body["max_tokens"] = asked;
    auto r = handle(body);
    ASSERT_EQ(r.StatusCode(), 200) << r.ResponseBody();
    EXPECT_EQ(cloud_.Last()->Json()["max_tokens"], sent) << asked;
  }
}

TEST_F(ChatPipeline, BlanksAroundTheModelIdAreTrimmedAtIntake) {
  Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openai', 'gpt-4o')");
  ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("direct")));
  for (const char* id : {" openai/gpt-4o", "openai/gpt-4o ", "\topenai/gpt-4o\n"}) {
    auto c = handle({{"model", id}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}});
    ASSERT_EQ(c.StatusCode(), 200) << id << ": " << c.ResponseBody();
    EXPECT_EQ(json::parse(c.ResponseBody())["model"], "openai/gpt-4o") << id;
    EXPECT_EQ(cloud_.Last()->Json()["model"], "gpt-4o") << id;
  }
  EXPECT_EQ(Scalar("SELECT group_concat(DISTINCT model_id) FROM user_interactions"), "openai/gpt-4o");
}

TEST_F(ChatPipeline, AttemptLists) {
  std::vector<chat::CandidateModel> ranked = {candidate("a", "openai"), candidate("b", "ollama", true),
                                             candidate("c", "openai"), candidate("d", "local")};
  auto ids = [](const std::vector<chat::modelAttempt>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.llmID);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(chat::buildModelAttempts(server_->chatServices, "u", ranked, "openai/a", "a", "openai", false, 3)),
            V({"openai/a", "openai/c", "ollama/b"}));
  EXPECT_EQ(ids(chat::buildModelAttempts(server_->chatServices, "u", ranked, "ollama/b", "b", "ollama", false, 3)),
            V({"ollama/b", "openai/a", "openai/c"}));
  EXPECT_EQ(ids(chat::buildModelAttempts(server_->chatServices, "u", ranked, "openai/a", "a", "openai", false, 0)), V({"openai/a"}));
  EXPECT_EQ(ids(chat::buildModelAttempts(server_->chatServices, "u", ranked, "openai/a", "a", "openai", false, 5)).size(), 3u);
  EXPECT_EQ(ids(chat::buildModelAttempts(server_->chatServices, "u", {}, "google/g", "g", "google", false, 2)), V({"google/g"}));
  server_->chatServices.markModelFailed("u", "openai", "c");
  EXPECT_EQ(ids(chat::buildModelAttempts(server_->chatServices, "u", ranked, "openai/a", "a", "openai", false, 3)),
            V({"openai/a", "ollama/b"}));
}

TEST_F(ChatPipeline, MissingModelFallsBackAndIsExcludedForAnHour) {
  cloud_.On("POST", "/v1/chat/completions", [](const testsupport::RecordedRequest& r) {
    if (r.Json().value("model", "") == "gpt-a") {
      return FakeReply::Json(wire::ModelNotFound("gpt-a"), 404);
    }
    return FakeReply::Json(wire::ChatText("fine thanks"));
  });
  platform::SysTime now = platform::Now();
  server_->failedModels.SetClock([&now] { return now; });
  std::vector<chat::CandidateModel> ranked = {candidate("gpt-a", "openai"), candidate("gpt-b", "openai")};

  auto first = dispatch(ranked, "openai", "gpt-a");
  ASSERT_EQ(first.StatusCode(), 200) << first.ResponseBody();
  EXPECT_EQ(json::parse(first.ResponseBody())["model"], "openai/gpt-b");
  EXPECT_EQ(callsFor("gpt-a"), 1u);

  now += 59min;
  auto second = dispatch(ranked, "openai", "gpt-a");
  EXPECT_EQ(second.StatusCode(), 200);
  EXPECT_EQ(callsFor("gpt-a"), 1u);  // still excluded
  EXPECT_EQ(callsFor("gpt-b"), 2u);

  now += 2min;  // 61 minutes after the mark
  auto third = dispatch(ranked, "openai", "gpt-a");
  EXPECT_EQ(third.StatusCode(), 200);
  EXPECT_EQ(callsFor("gpt-a"), 2u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions WHERE model_id = 'openai/gpt-b'"), "3");
  EXPECT_EQ(Scalar("SELECT request_count FROM user_stats WHERE user_id = 'u' AND model_id = 'openai/gpt-b'"), "3");
}

// A provider may deny one account a model that another's key reaches: the
// exclusion holds for the user whose call was denied, and a rejected key
// excludes nothing at all.
TEST_F(ChatPipeline, AMissingModelIsExcludedOnlyForTheUserWhoseCallWasDenied) {
  std::atomic<int> answer{404};
  cloud_.On("POST", "/v1/chat/completions", [&answer](const testsupport::RecordedRequest& r) {
    if (answer == 404) return FakeReply::Json(wire::ModelNotFound(r.Json().value("model", "")), 404);
    if (answer == 401) return FakeReply::Json({{"error", {{"message", "API key does not exist"}, {"code", 401}}}}, 401);
    return FakeReply::Json(wire::ChatText("fine"));
  });
  auto as = [this](const std::string& user) {
    chat::chatPipelineState st = state("openai", "gpt-x");
    st.userID = st.sessionID = user;
    return ChatFixture::dispatch(st);
  };
  EXPECT_EQ(as("m").StatusCode(), 500);
  EXPECT_TRUE(server_->chatServices.isModelFailed("m", "openai", "gpt-x"));
  answer = 200;
  auto other = as("a");
  EXPECT_EQ(other.StatusCode(), 200) << other.ResponseBody();
  EXPECT_FALSE(server_->chatServices.isModelFailed("a", "openai", "gpt-x"));
  EXPECT_EQ(as("m").StatusCode(), 500);  // still excluded for m: not called
  EXPECT_EQ(callsFor("gpt-x"), 2u);

  answer = 401;
  EXPECT_EQ(as("b").StatusCode(), 500);
  EXPECT_FALSE(server_->chatServices.isModelFailed("b", "openai", "gpt-x"));
  answer = 200;
  EXPECT_EQ(as("b").StatusCode(), 200);
}

TEST_F(ChatPipeline, EveryAttemptFailingAnswersTheLastError) {
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ErrorBody("unauthorized"), 401));
  auto c = dispatch({}, "openai", "gpt-x");
  EXPECT_EQ(c.StatusCode(), 500);
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["error"], "generation failed");
  EXPECT_NE(body["detail"].get<std::string>().find("unauthorized"), std::string::npos);
  EXPECT_FALSE(server_->chatServices.isModelFailed("u", "openai", "gpt-x"));  // an authorization failure marks nothing
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "0");
}

TEST_F(ChatPipeline, HangUpCancelsTheProviderCallAndRecordsNothing) {
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Hang());
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  std::thread request([&, ctx = ctx] { dispatch({}, "openai", "gpt-x", ctx); });
  ASSERT_TRUE(cloud_.WaitForRequests(1, 30s));
  cancel();
  EXPECT_TRUE(cloud_.WaitForHangUp(30s));
  request.join();
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), "0");
}

}  // namespace
