// Local models and custom endpoints over the real store: the registries'
// routes, the field checks, the probe, and the caller rule of the user routes.

#include <gtest/gtest.h>

#include "chat/forwarders.h"
#include "support/management_fixture.h"
#include "store/custom_models.h"

namespace apitest {
namespace {

using nlohmann::json;
using testsupport::FakeReply;

// Fixture that gives each test two accounts, alice and bob, each with its own key, so a test can
// call one user's path with the other user's key.
class LocalModels : public ManagementFixture {
 protected:
  LocalModels() : ManagementFixture(kProviderFakes) {}

  // The base SetUp has to run first so the store exists before AddAccount writes the two accounts.
  void SetUp() override {
    ManagementFixture::SetUp();
    alice_ = AddAccount("alice");
    bob_ = AddAccount("bob");
  }
  // Builds a complete local-model body with every field the handler binds; tests erase or retype
  // single fields of it to provoke a 400.
  json local(const std::string& id, const std::string& name = "llama3:8b") {
    return {{"model_id", id},        {"provider", "ollama"},     {"model_name", name},
            {"endpoint", "http://127.0.0.1:11434"}, {"quality_tier", "medium"}, {"supports_code", true}};
  }
  // The padded "OpenAI ", the padded " qwen " and the trailing slash on base_url let the add test
  // check that the stored row is normalised to "openai", "qwen" and a base_url with no trailing
  // slash; both costs are valid because the only cost rule is >= 0.
  json custom(const std::string& base = "http://10.0.0.5:8000/", const std::string& key = "ep-secret-key") {
    return {{"provider_type", "OpenAI "}, {"base_url", base},          {"model_name", " qwen "},
            {"api_key", key},             {"input_cost_per_1m", 0},    {"output_cost_per_1m", 0.5}};
  }
  // Keys returned by AddAccount; each is sent as the bearer of that user's calls.
  std::string alice_, bob_;
};

TEST_F(LocalModels, LocalRegistryAddListUpdateDelete) {
  auto empty = Call("GET", "/api/users/alice/local-models", alice_);
  EXPECT_EQ(empty.status, 200);
  // An empty registry lists as a null "models", not as an empty array.
  EXPECT_EQ(empty.body, json({{"models", nullptr}}));

  auto added = Call("POST", "/api/users/alice/local-models", alice_, local("m1"));
  ASSERT_EQ(added.status, 201) << added.raw;
  EXPECT_EQ(added.body["message"], "local model added successfully");
  // A positive id and a non-zero created_at show that the reply echoes the row as the store wrote
  // it.
  EXPECT_GT(added.body["model"]["id"].get<int64_t>(), 0);  // the stored row, not the submitted one
  EXPECT_NE(added.body["model"]["created_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(added.body["model"]["model_name"], "llama3:8b");
  // The same model_id a second time for the same user is refused with 409.
  auto again = Call("POST", "/api/users/alice/local-models", alice_, local("m1"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, json({{"error", "local model already exists"}}));

  // The path names the row; the body's model_id is only required.
  auto updated = Call("PUT", "/api/users/alice/local-models/m1", alice_, local("other", "qwen2.5:7b"));
  // The list afterwards still shows "m1" but with the new name, so the body's model_id "other"
  // renamed nothing.
  EXPECT_EQ(updated.body, json({{"message", "local model updated successfully"}}));
  auto list = Call("GET", "/api/users/alice/local-models", alice_);
  ASSERT_EQ(list.body["models"].size(), 1u);
  EXPECT_EQ(list.body["models"][0]["model_id"], "m1");
  EXPECT_EQ(list.body["models"][0]["model_name"], "qwen2.5:7b");

  // Another user's model through one's own path is no model of one's own.
  ASSERT_EQ(Call("POST", "/api/users/bob/local-models", bob_, local("bobs")).status, 201);
  // The first two paths name an id nobody has and the last two name bob's row, yet all four answer
  // 404, because the row is looked up under the user in the path.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", "/api/users/alice/local-models/nope"},
           {"DELETE", "/api/users/alice/local-models/nope"},
           {"PUT", "/api/users/alice/local-models/bobs"},
           {"DELETE", "/api/users/alice/local-models/bobs"}}) {
    // PUT gets a valid body so that the failure is the missing row and not a binding error; DELETE
    // sends no body.
    auto r = Call(method, path, alice_, method == "PUT" ? std::optional<json>(local("x")) : std::nullopt);
    EXPECT_EQ(r.status, 404) << method << " " << path;
    EXPECT_EQ(r.body, json({{"error", "local model not found"}})) << path;
  }
  // Bob's row survives alice's attempts on it.
  EXPECT_EQ(Call("GET", "/api/users/bob/local-models", bob_).body["models"].size(), 1u);
  EXPECT_EQ(Call("DELETE", "/api/users/alice/local-models/m1", alice_).body,
            json({{"message", "local model deleted successfully"}}));
  EXPECT_EQ(Call("GET", "/api/users/alice/local-models", alice_).body, json({{"models", nullptr}}));
}

// An id holding '/' cannot be a single path segment, so it is sent as %2F and must be decoded to
// match the stored row.
TEST_F(LocalModels, AnIDHoldingASlashIsReachedEncoded) {
  ASSERT_EQ(Call("POST", "/api/users/alice/local-models", alice_, local("ollama/llama3:8b")).status, 201);
  auto updated = Call("PUT", "/api/users/alice/local-models/ollama%2Fllama3:8b", alice_, local("x", "qwen2.5:7b"));
  EXPECT_EQ(updated.status, 200) << updated.raw;
  EXPECT_EQ(Call("GET", "/api/users/alice/local-models", alice_).body["models"][0]["model_name"], "qwen2.5:7b");
  auto deleted = Call("DELETE", "/api/users/alice/local-models/ollama%2Fllama3:8b", alice_);
  EXPECT_EQ(deleted.status, 200) << deleted.raw;
  EXPECT_EQ(Call("GET", "/api/users/alice/local-models", alice_).body, json({{"models", nullptr}}));
}

TEST_F(LocalModels, LocalBodiesThatDoNotBindStoreNothing) {
  json missing = local("m1");
  missing.erase("endpoint");
  json wrongType = local("m1");
  wrongType["supports_code"] = "yes";
  // The four bodies are malformed JSON, a missing endpoint, a string where a bool is bound and an
  // empty model_id; each gets 400 and nothing is stored.
  for (const std::string body : {std::string("{"), missing.dump(), wrongType.dump(), local("").dump()}) {
    auto r = CallRaw("POST", "/api/users/alice/local-models", alice_, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.body["error"].is_string()) << body;
  }
  EXPECT_EQ(Call("GET", "/api/users/alice/local-models", alice_).body, json({{"models", nullptr}}));
}

TEST_F(LocalModels, AnotherUsersPathIsRefused) {
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/users/bob/local-models"},
           {"GET", "/api/users/bob/custom-models"},
           {"POST", "/api/users/bob/custom-models"},
           {"DELETE", "/api/users/bob/custom-models/custom-x"},
           {"POST", "/api/users/bob/custom-models/validate"}}) {
    // An empty object is enough here: the caller check answers 403 before any body is read.
    auto r = Call(method, path, alice_, json::object());
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(r.body, json({{"error", "access denied"}})) << path;
  }
  // With no key at all the answer is 401, not 403.
  EXPECT_EQ(Call("GET", "/api/users/alice/custom-models").status, 401);
}

// Each case patches a valid body. A whitespace-only base_url counts as missing, and URLs with no
// host are refused. The last case breaks both a cost and model_name and gets the model_name error,
// so model_name is checked before the costs.
TEST_F(LocalModels, CustomEndpointFieldChecksInOrder) {
  struct Case {
    json patch;
    std::string error;
  };
  const Case cases[] = {
      {{{"provider_type", "openrouter"}}, "provider_type must be openai or ollama"},
      {{{"provider_type", 3}}, "invalid request"},
      {{{"base_url", "  "}}, "base_url is required"},
      {{{"base_url", "ftp://host/x"}}, "base_url must be a valid http(s) URL"},
      {{{"base_url", "http://"}}, "base_url must be a valid http(s) URL"},
      {{{"base_url", "http://:18999"}}, "base_url must be a valid http(s) URL"},
      {{{"base_url", "http://user@:80/x"}}, "base_url must be a valid http(s) URL"},
      {{{"model_name", " "}}, "model_name is required"},
      {{{"input_cost_per_1m", -0.01}}, "costs must be >= 0"},
      {{{"output_cost_per_1m", -1}, {"model_name", ""}}, "model_name is required"},
  };
  for (const auto& c : cases) {
    json body = custom();
    // update() overwrites the listed keys of the valid body and leaves the rest as they are.
    body.update(c.patch);
    auto r = Call("POST", "/api/users/alice/custom-models", alice_, body);
    EXPECT_EQ(r.status, 400) << c.patch;
    EXPECT_EQ(r.body, json({{"error", c.error}})) << c.patch;
  }
  // Malformed JSON gets the same "invalid request" as a wrong-typed provider_type.
  EXPECT_EQ(CallRaw("POST", "/api/users/alice/custom-models", alice_, "{").body, json({{"error", "invalid request"}}));
  EXPECT_EQ(Call("GET", "/api/users/alice/custom-models", alice_).body, json({{"models", nullptr}}));
}

TEST_F(LocalModels, CustomEndpointAddUpdateDeleteKeepsTheKeyPrivate) {
  // Stdout is captured so that the last check can search the logs as well as the replies for the
  // key.
  testing::internal::CaptureStdout();
  json body = custom();
  // A latency supplied by the client is stored and also sets last_validated_at.
  body["last_validated_latency_ms"] = 250;
  auto added = Call("POST", "/api/users/alice/custom-models", alice_, body);
  ASSERT_EQ(added.status, 200) << added.raw;
  const json& m = added.body["model"];
  // The id is made by the server and carries the "custom-" prefix.
  const std::string id = m["model_id"];
  EXPECT_TRUE(id.starts_with("custom-"));
  EXPECT_EQ(m["provider_type"], "openai");
  EXPECT_EQ(m["base_url"], "http://10.0.0.5:8000");
  EXPECT_EQ(m["model_name"], "qwen");
  // The key itself is never returned; the reply only reports has_api_key.
  EXPECT_EQ(m["has_api_key"], true);
  EXPECT_EQ(m["last_validated_latency_ms"], 250);
  EXPECT_TRUE(m.contains("last_validated_at"));

  body = custom("http://10.0.0.5:9000", "");  // no latency: the stamp goes; an empty key keeps the stored one
  auto updated = Call("PUT", "/api/users/alice/custom-models/" + id, alice_, body);
  ASSERT_EQ(updated.status, 200) << updated.raw;
  EXPECT_EQ(updated.body["model"]["has_api_key"], true);
  EXPECT_EQ(updated.body["model"]["base_url"], "http://10.0.0.5:9000");
  EXPECT_FALSE(updated.body["model"].contains("last_validated_at"));
  EXPECT_FALSE(updated.body["model"].contains("last_validated_latency_ms"));
  // The key is read straight from the store, because no reply shows it.
  auto key = store::GetUserCustomModelWithKey(S(), "alice", id);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->APIKey, "ep-secret-key");

  // An unknown id, and another user's through one's own path, are no model of one's own.
  auto bobs = Call("POST", "/api/users/bob/custom-models", bob_, custom());
  ASSERT_EQ(bobs.status, 200) << bobs.raw;
  // An unknown id and bob's real id both answer 404 through alice's path.
  for (const std::string other : {std::string("custom-000000000000"), bobs.body["model"]["model_id"].get<std::string>()}) {
    auto r = Call("PUT", "/api/users/alice/custom-models/" + other, alice_, custom("http://10.0.0.9:1"));
    EXPECT_EQ(r.status, 404) << other;
    EXPECT_EQ(r.body, json({{"error", "custom model not found"}})) << other;
  }
  // Bob's base_url is unchanged, so the refused PUT wrote nothing.
  EXPECT_EQ(store::GetUserCustomModel(S(), "bob", bobs.body["model"]["model_id"].get<std::string>())->BaseURL,
            "http://10.0.0.5:8000");
  // %20 decodes to a space, which is trimmed to an empty id and refused before any lookup.
  EXPECT_EQ(Call("PUT", "/api/users/alice/custom-models/%20", alice_, custom()).body,
            json({{"error", "model_id is required"}}));
  EXPECT_EQ(Call("DELETE", "/api/users/alice/custom-models/%20", alice_).body, json({{"error", "model_id is required"}}));

  auto list = Call("GET", "/api/users/alice/custom-models", alice_);
  ASSERT_EQ(list.body["models"].size(), 1u);
  // Deleting an id that does not exist still answers the success message, unlike PUT, which
  // answers 404.
  EXPECT_EQ(Call("DELETE", "/api/users/alice/custom-models/custom-000000000000", alice_).body,
            json({{"message", "custom model deleted"}}));
  EXPECT_EQ(Call("DELETE", "/api/users/alice/custom-models/" + id, alice_).status, 200);
  EXPECT_EQ(Call("GET", "/api/users/alice/custom-models", alice_).body, json({{"models", nullptr}}));
  // Joins every raw reply and the captured stdout, so one search covers all of them.
  const std::string seen = added.raw + updated.raw + list.raw + testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.find("ep-secret-key"), std::string::npos);
}

TEST_F(LocalModels, ProbeOutcomesAndTheValidationStamp) {
  testsupport::FakeProvider endpoint;
  auto added = Call("POST", "/api/users/alice/custom-models", alice_, custom(endpoint.BaseURL()));
  const std::string id = added.body["model"]["model_id"];
  EXPECT_FALSE(added.body["model"].contains("last_validated_at"));

  // A probe with a stored model_id stamps that row on success; an empty model_id only tests the
  // endpoint.
  auto probe = [&](const std::string& base, const std::string& modelID) {
    return Call("POST", "/api/users/alice/custom-models/validate", alice_,
                json{{"provider_type", "openai"}, {"base_url", base}, {"api_key", "ep-key"}, {"model_id", modelID}});
  };
  // An unreachable host reports status_code 0 and a non-empty error_message rather than an HTTP
  // error.
  auto down = probe(testsupport::FakeProvider::UnreachableURL(), "");
  EXPECT_EQ(down.body["is_valid"], false);
  EXPECT_EQ(down.body["status_code"], 0);
  EXPECT_FALSE(down.body["error_message"].get<std::string>().empty());

  // A 401 from /v1/models is passed through as status_code, and the failed probe leaves the row
  // unstamped even though it names the id.
  endpoint.On("GET", "/v1/models", FakeReply::Json(testsupport::wire::ErrorBody("bad key"), 401));
  auto refused = probe(endpoint.BaseURL(), id);
  EXPECT_EQ(refused.body["is_valid"], false);
  EXPECT_EQ(refused.body["status_code"], 401);
  EXPECT_TRUE(refused.body["error_message"].get<std::string>().starts_with("validation failed: "));
  EXPECT_FALSE(Call("GET", "/api/users/alice/custom-models", alice_).body["models"][0].contains("last_validated_at"));

  endpoint.On("GET", "/v1/models", FakeReply::Json(testsupport::wire::ModelList({"qwen"})));
  auto ok = probe(endpoint.BaseURL(), "");
  // The reply holds exactly these three keys; latency_ms is copied from the reply itself, because
  // only its presence can be checked.
  EXPECT_EQ(ok.body, json({{"is_valid", true}, {"latency_ms", ok.body["latency_ms"]}, {"status_code", 200}}));
  EXPECT_FALSE(Call("GET", "/api/users/alice/custom-models", alice_).body["models"][0].contains("last_validated_at"));
  // The probe's api_key reaches the endpoint as a Bearer header.
  EXPECT_EQ(endpoint.Last()->Header("Authorization"), "Bearer ep-key");
  ASSERT_EQ(probe(endpoint.BaseURL(), id).body["is_valid"], true);
  EXPECT_TRUE(Call("GET", "/api/users/alice/custom-models", alice_).body["models"][0].contains("last_validated_at"));

  // The validate route applies the same base_url rule as add.
  EXPECT_EQ(Call("POST", "/api/users/alice/custom-models/validate", alice_,
                 json{{"provider_type", "openai"}, {"base_url", "ftp://x"}})
                .body,
            json({{"error", "base_url must be a valid http(s) URL"}}));
}

// A 302 is reported as the probe's result: is_valid is false, status_code is 302, and the redirect
// target never receives a request.
TEST_F(LocalModels, ProbeFollowsNoRedirect) {
  testsupport::FakeProvider first, second;
  second.On("GET", "/v1/models", FakeReply::Json(testsupport::wire::ModelList({"x"})));
  first.On("GET", "/v1/models", FakeReply{.status = 302, .headers = {{"Location", second.BaseURL() + "/v1/models"}}});
  auto r = Call("POST", "/api/users/alice/custom-models/validate", alice_,
                json{{"provider_type", "ollama"}, {"base_url", first.BaseURL()}});
  EXPECT_EQ(r.body["is_valid"], false);
  EXPECT_EQ(r.body["status_code"], 302);
  EXPECT_EQ(second.RequestCount(), 0u);
}

}  // namespace
}  // namespace apitest
