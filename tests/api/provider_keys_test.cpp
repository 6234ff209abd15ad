// Provider keys, key validation with its background refresh, and the
// provider model-list refresh route, end to end over the real store and key
// store with every provider pointed at a loopback fake.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/management_fixture.h"
#include "store/available_models.h"
#include "store/model_validator.h"
#include "store/provider_catalogue.h"

namespace apitest {
namespace {

using nlohmann::json;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

// Waits for a condition the server reaches on its own (generous limit for a loaded machine).
template <class F>
bool eventually(F&& f, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The condition is polled every 10 ms until the limit and checked once more at the end, so a
  // state reached just at the deadline still passes.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// Every provider points at a loopback fake; stored() reads a provider's model ids straight from
// the store and fails the test if that read fails.
class ProviderKeys : public ManagementFixture {
 protected:
  ProviderKeys() : ManagementFixture(kProviderFakes) {}

  std::set<std::string> stored(const std::string& provider) {
    auto ids = store::GetProviderModelsByProvider(S(), provider);
    EXPECT_TRUE(ids.has_value());
    return ids ? std::set<std::string>(ids->begin(), ids->end()) : std::set<std::string>{};
  }
  Reply refresh(const json& body) { return Call("POST", "/api/models/update/providers", key_, body); }

  std::string key_;  // the refresh route's caller, once added
};

// Captured output is searched at the end to show that neither key text was printed or logged.
TEST_F(ProviderKeys, AddListDeleteActForTheCallerAndNeverShowAKey) {
  const std::string alice = AddAccount("alice");
  const std::string bob = AddAccount("bob");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();

  EXPECT_EQ(Call("GET", "/api/keys", alice).body, json({{"providers", json::array()}}));
  // The provider name is stored untrimmed, as " OpenAI", and a second add for it overwrites the
  // first key.
  auto added = Call("POST", "/api/keys", alice, json{{"provider", " OpenAI"}, {"api_key", "sk-first-secret"}});
  EXPECT_EQ(added.status, 200);
  EXPECT_EQ(added.body, json({{"message", "API key added successfully"}}));
  Call("POST", "/api/keys", alice, json{{"provider", " OpenAI"}, {"api_key", "sk-second-secret"}});
  EXPECT_EQ(keys_->GetUserKey("alice", " OpenAI"), "sk-second-secret");  // stored as sent, second wins
  EXPECT_EQ(Call("GET", "/api/keys", alice).body, json({{"providers", {" OpenAI"}}}));
  EXPECT_EQ(Call("GET", "/api/keys", bob).body, json({{"providers", json::array()}}));

  // Deleting a key that was never added still answers 200, and the URL-encoded space matches the
  // untrimmed name.
  auto gone = Call("DELETE", "/api/keys/groq", alice);  // never had one
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, json({{"message", "API key deleted successfully"}}));
  EXPECT_EQ(Call("DELETE", "/api/keys/%20OpenAI", alice).status, 200);
  EXPECT_EQ(Call("GET", "/api/keys", alice).body, json({{"providers", json::array()}}));

  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

// The bodies are empty, truncated, missing api_key, with an empty provider, and with a non-string
// key; each gets a non-empty 400 error and stores nothing.
TEST_F(ProviderKeys, AddRefusesIncompleteBodies) {
  const std::string alice = AddAccount("alice");
  for (const std::string body : {"", "{", R"({"provider":"openai"})", R"({"provider":"","api_key":"k"})",
                                 R"({"provider":"openai","api_key":5})"}) {
    auto r = CallRaw("POST", "/api/keys", alice, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.body["error"].is_string() && !r.body["error"].get<std::string>().empty()) << body;
  }
  EXPECT_TRUE(keys_->ListUserProviders("alice").empty());
  EXPECT_EQ(Call("GET", "/api/keys").status, 401);
}

// The handshake holds the fake's model-list reply until the validation answer has been checked and
// the store has been seen still empty, which proves the refresh runs after the answer.
TEST_F(ProviderKeys, ValidKeyIsAnsweredBeforeItsRefreshWhichThenFillsTheCatalogue) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto arrived = std::make_shared<std::promise<void>>();
  auto listAsked = arrived->get_future();
  Fake("openrouter").On("GET", "/api/v1/auth/key", FakeReply::Json(json{{"data", {{"label", "k"}}}}));
  // The handler captures copies of the shared future and the shared promise, so the fake's thread
  // holds its own references to them.
  Fake("openrouter").On("GET", "/api/v1/models", [released, arrived](const testsupport::RecordedRequest&) {
    arrived->set_value();
    released.wait();
    return FakeReply::Json(wire::OpenRouterModelList({{.id = "openai/gpt-4o"}, {.id = "meta/llama-3"}}));
  });

  // The provider and key are trimmed, and the provider is lower-cased, so " OpenRouter " is
  // checked and refreshed as openrouter; no caller key is needed.
  auto r = Call("POST", "/api/validate-provider", "", json{{"provider", " OpenRouter "}, {"api_key", " or-key "}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["is_valid"], true);
  EXPECT_EQ(r.body["status_code"], 200);
  EXPECT_EQ(r.body["error_message"], "");
  EXPECT_TRUE(r.body.contains("latency_ms"));
  // The refresh's list call, held until released.
  ASSERT_EQ(listAsked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(stored("openrouter").empty());
  release.set_value();
  EXPECT_TRUE(eventually([&] {
    auto known = S().Validator().GetValidModels("openrouter");
    return known && known->size() == 2;
  }));
  EXPECT_EQ(stored("openrouter"), (std::set<std::string>{"meta/llama-3", "openai/gpt-4o"}));
}

// For openai the key check itself lists the models, so the refresh stores ids from that reply and
// the fake sees one request only.
TEST_F(ProviderKeys, ValidationReadsIdsFromTheCheckReplyItself) {
  Fake("openai").On("GET", "/v1/models", FakeReply::Json(wire::ModelList({"gpt-4o", "whisper-1"})));
  auto r = Call("POST", "/api/validate-provider", "", json{{"provider", " OpenAI "}, {"api_key", "sk-1"}});
  EXPECT_EQ(r.body["is_valid"], true);
  EXPECT_EQ(Fake("openai").Last()->Header("Authorization"), "Bearer sk-1");  // tested as "openai", key trimmed
  EXPECT_TRUE(eventually([&] { return S().Validator().IsValidModel("openai", "gpt-4o"); }));
  EXPECT_EQ(stored("openai"), std::set<std::string>{"gpt-4o"});
  EXPECT_EQ(Fake("openai").RequestCount(), 1u);  // no second list call
}

// A refused key is still a 200 answer: the provider's status and raw error body are returned, and
// no refresh request follows.
TEST_F(ProviderKeys, RefusedKeyReportsTheProviderAndStartsNoRefresh) {
  Fake("openai").On("GET", "/v1/models", FakeReply::Json(wire::ErrorBody("Incorrect API key"), 401));
  auto r = Call("POST", "/api/validate-provider", "", json{{"provider", "openai"}, {"api_key", "sk-bad"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["is_valid"], false);
  EXPECT_EQ(r.body["status_code"], 401);
  EXPECT_EQ(json::parse(r.body["error_message"].get<std::string>()), wire::ErrorBody("Incorrect API key"));
  EXPECT_EQ(Fake("openai").RequestCount(), 1u);
  EXPECT_TRUE(stored("openai").empty());
}

// Malformed, mistyped or blank input gets 400, and an unknown provider gets 200 with is_valid
// false; in none of these cases is a fake contacted.
TEST_F(ProviderKeys, ValidateRequestErrorsAndUnknownProviders) {
  struct Case {
    std::string body;
    int status;
    json want;
  };
  const Case cases[] = {
      {"{", 400, {{"error", "invalid request"}}},
      {R"({"provider":5,"api_key":"k"})", 400, {{"error", "invalid request"}}},
      {R"({"provider":"openai","api_key":"   "})", 400, {{"error", "provider and api_key are required"}}},
      {R"({"provider":"  ","api_key":"k"})", 400, {{"error", "provider and api_key are required"}}},
      {R"({"provider":"nope","api_key":"k"})", 200, {{"is_valid", false}, {"error_message", "unknown provider: nope"}}},
  };
  for (const auto& c : cases) {
    auto r = CallRaw("POST", "/api/validate-provider", "", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.want) << c.body;
  }
  for (const auto& [name, fake] : fakes_) EXPECT_EQ(fake->RequestCount(), 0u) << name;
}

// The two requests awaited are the key check and the model-list call, whose reply hangs until the
// server stops and hangs up.
TEST_F(ProviderKeys, ShutDownCancelsARunningRefreshWhichThenWritesNothing) {
  Fake("openrouter").On("GET", "/api/v1/auth/key", FakeReply::Json(json{{"data", json::object()}}));
  Fake("openrouter").On("GET", "/api/v1/models", FakeReply::Hang());
  auto r = Call("POST", "/api/validate-provider", "", json{{"provider", "openrouter"}, {"api_key", "k"}});
  ASSERT_EQ(r.body["is_valid"], true);
  ASSERT_TRUE(Fake("openrouter").WaitForRequests(2, std::chrono::seconds(30)));
  EXPECT_TRUE(running_->Stop().has_value());  // within its 10 s budget, without waiting for the refresh
  EXPECT_TRUE(Fake("openrouter").WaitForHangUp(std::chrono::seconds(30)));
  EXPECT_TRUE(stored("openrouter").empty());
}

// The refresh tests call as alice, and userKey writes her provider keys straight into the key
// store.
class ProviderRefresh : public ProviderKeys {
 protected:
  void SetUp() override {
    ProviderKeys::SetUp();
    key_ = AddAccount("alice");
  }
  void userKey(const std::string& provider, const std::string& key) {
    ASSERT_TRUE(keys_->SetUserKey("alice", provider, key).has_value());
  }
};

// The record helper logs under a mutex because the fakes answer on their own threads; openrouter's
// list route appears twice in the expected order.
TEST_F(ProviderRefresh, DefaultsAreAskedInOrderAndMissingKeysSkipped) {
  std::mutex mu;
  std::vector<std::string> asked;
  auto record = [&](const std::string& provider, const std::string& method, const std::string& path, json body) {
    Fake(provider).On(method, path, [&, provider, body](const testsupport::RecordedRequest&) {
      std::lock_guard lock(mu);
      asked.push_back(provider);
      return FakeReply::Json(body);
    });
  };
  record("openrouter", "GET", "/api/v1/models", wire::OpenRouterModelList({{.id = "x/y"}}));
  record("openai", "GET", "/v1/models", wire::ModelList({"gpt-4o"}));
  record("google", "GET", "/v1beta/models", wire::GeminiModelList({"gemini-pro"}));
  record("anthropic", "GET", "/v1/models", wire::ModelList({"claude-sonnet-4"}));
  record("z-ai", "GET", "/api/paas/v4/models", wire::ModelList({"glm-4.6"}));
  // The key saved as "gemini" serves google and the one saved as "zhipu" serves z-ai; openrouter
  // is asked without any key.
  userKey("openai", "sk-o");
  userKey("gemini", "g-key");
  userKey("anthropic", "a-key");
  userKey("zhipu", "z-key");  // used for "z-ai"

  auto r = refresh(json{{"user_id", "alice"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(asked, (std::vector<std::string>{"openrouter", "openrouter", "openai", "google", "anthropic", "z-ai"}));
  EXPECT_EQ(r.body["updated_providers"],
            json({{"openrouter", 1}, {"openai", 1}, {"google", 1}, {"anthropic", 1}, {"z-ai", 1}}));
  json skipped = json::object();
  for (const char* p : {"mistral", "groq", "deepseek", "nvidia", "alibaba", "moonshotai"}) {
    skipped[p] = "missing user api key";
  }
  EXPECT_EQ(r.body["skipped_providers"], skipped);
  // Five models in total, one from each of the five providers asked; every other provider is
  // skipped for lack of a key.
  EXPECT_EQ(r.body["total_models"], 5);
  EXPECT_EQ(Fake("google").Last()->Query("key"), "g-key");
  EXPECT_EQ(stored("google"), std::set<std::string>{"gemini-pro"});
  EXPECT_EQ(Fake("z-ai").Last()->Header("Authorization"), "Bearer z-key");
  EXPECT_EQ(Fake("anthropic").Last()->Header("x-api-key"), "a-key");
  EXPECT_EQ(Fake("anthropic").Last()->Header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(Fake("openrouter").Last()->HasHeader("Authorization"));
  EXPECT_TRUE(r.body["errors"].empty()) << r.body["errors"];
}

// The names are trimmed and lower-cased, duplicates collapse into one call, and the empty name is
// dropped; results are keyed by the name as given, so "gemini" stays gemini while its models are
// stored under google.
TEST_F(ProviderRefresh, NamedProvidersEachReportTheirOwnOutcome) {
  Fake("openai").On("GET", "/v1/models",
                    FakeReply::Json(wire::ModelList({"gpt-4o", "text-embedding-3-small", "whisper-1", "tts-1",
                                                     "gpt-4o-realtime-preview", "gpt-4o-audio-preview",
                                                     "gpt-4o-mini-tts", "gpt-4o", "a-model"})));
  Fake("google").On("GET", "/v1beta/models", FakeReply::Json(wire::GeminiModelList({"gemini-pro"})));
  Fake("groq").On("GET", "/openai/v1/models", FakeReply::Text("  invalid key\n", 401));
  userKey("openai", "sk-o");
  userKey("google", "g");
  userKey("groq", "bad");
  userKey("alibaba", "dash");

  auto r = refresh(json{{"user_id", "alice"}, {"providers", {"OpenAI", " openai ", "", "gemini", "groq", "dashscope"}}});
  ASSERT_EQ(r.status, 200) << r.raw;
  // Of openai's nine ids, only gpt-4o, gpt-4o-mini-tts and a-model survive the filter and
  // de-duplication, so 3 plus gemini's 1 gives a total of 4.
  EXPECT_EQ(r.body["updated_providers"], json({{"openai", 3}, {"gemini", 1}}));
  // Groq's error text is trimmed after its status, and dashscope is refused as unsupported even
  // though alice has an alibaba key.
  EXPECT_EQ(r.body["errors"],
            json({{"groq", "http 401: invalid key"}, {"dashscope", "unsupported provider dashscope"}}));
  EXPECT_EQ(r.body["skipped_providers"], json::object());
  EXPECT_EQ(r.body["total_models"], 4);
  EXPECT_EQ(Fake("openai").RequestCount(), 1u);
  EXPECT_EQ(Fake("openrouter").RequestCount(), 0u);
  EXPECT_EQ(stored("openai"), (std::set<std::string>{"a-model", "gpt-4o", "gpt-4o-mini-tts"}));
  EXPECT_EQ(stored("google"), std::set<std::string>{"gemini-pro"});  // "gemini" filed under Google
  EXPECT_TRUE(S().Validator().IsValidModel("openai", "gpt-4o-mini-tts"));
}

// A second refresh replaces openai's rows with gpt-5; the failed mistral keeps its earlier rows
// but is absent from the available list that follows.
TEST_F(ProviderRefresh, ARefreshReplacesTheEarlierRowsAndTheAvailableList) {
  userKey("openai", "sk-o");
  userKey("mistral", "m");
  Fake("openai").On("GET", "/v1/models", FakeReply::Json(wire::ModelList({"gpt-4o", "gpt-4.1"})));
  Fake("mistral").On("GET", "/v1/models", FakeReply::Json(wire::ModelList({"mistral-large"})));
  ASSERT_EQ(refresh(json{{"user_id", "alice"}, {"providers", {"openai", "mistral"}}}).status, 200);

  Fake("openai").On("GET", "/v1/models", FakeReply::Json(wire::ModelList({"gpt-5"})));
  Fake("mistral").On("GET", "/v1/models", FakeReply::Text("down", 503));
  auto r = refresh(json{{"user_id", "alice"}, {"providers", {"openai", "mistral"}}});
  EXPECT_EQ(r.body["errors"], json({{"mistral", "http 503: down"}}));
  EXPECT_EQ(stored("openai"), std::set<std::string>{"gpt-5"});
  EXPECT_EQ(stored("mistral"), std::set<std::string>{"mistral-large"});  // a failed provider keeps its rows
  auto available = store::GetAvailableModels(S());
  ASSERT_TRUE(available.has_value());
  EXPECT_EQ(*available, (store::AvailableModels{{"openai", {"gpt-5"}}}));
}

// " Tool_Choice " counts as tool support despite its spaces and case, and the context length is
// stored with it; a model listing only temperature has no tool support.
TEST_F(ProviderRefresh, OpenRouterCapabilitiesAreStoredWithItsList) {
  Fake("openrouter")
      .On("GET", "/api/v1/models",
          FakeReply::Json(wire::OpenRouterModelList(
              {{.id = "openai/gpt-4o", .supported_parameters = {" Tool_Choice "}, .context_length = 128000},
               {.id = "meta/llama-3", .supported_parameters = {"temperature"}}})));
  auto r = refresh(json{{"user_id", "alice"}, {"providers", {"openrouter"}}});
  EXPECT_EQ(r.body["updated_providers"], json({{"openrouter", 2}}));
  auto cap = store::getOpenRouterCapabilityByCandidates(S(), {"openai/gpt-4o"});
  ASSERT_TRUE(cap.has_value());
  EXPECT_TRUE(cap->SupportsTools);
  EXPECT_EQ(cap->ContextLength, 128000);
  EXPECT_FALSE(store::getOpenRouterCapabilityByCandidates(S(), {"meta/llama-3"})->SupportsTools);
}

// Wrong JSON types give "invalid request", and a blank or missing user_id gives "user_id
// required"; none of these requests reaches any fake.
TEST_F(ProviderRefresh, BadRequestsChangeNothing) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"{", 400, "invalid request"},
      {R"({"user_id":"alice","providers":"openai"})", 400, "invalid request"},
      {R"({"user_id":"alice","providers":["openai",3]})", 400, "invalid request"},
      {R"({"user_id":"  "})", 400, "user_id required"},
      {R"({"providers":["openai"]})", 400, "user_id required"},
  };
  for (const auto& c : cases) {
    auto r = CallRaw("POST", "/api/models/update/providers", key_, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, json({{"error", c.error}})) << c.body;
  }
  for (const auto& [name, fake] : fakes_) EXPECT_EQ(fake->RequestCount(), 0u) << name;
}

}  // namespace
}  // namespace apitest
