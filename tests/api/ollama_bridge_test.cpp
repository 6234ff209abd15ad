// The Ollama bridge over the fake ollama tool and the fake llama.cpp server,
// the generate pass-through, and the alias table.

#include <gtest/gtest.h>

#include "api/handlers_ollama.h"
#include "support/management_fixture.h"
#include "store/local_quality.h"
#include "support/fake_generate.h"
#include "support/fake_llamacpp.h"
#include "support/fake_ollama.h"

namespace apitest {
namespace {

using nlohmann::json;

// Each test gets alice's key in key_ and drives the fake ollama tool and fake llama.cpp server
// held as members, so a test can change their replies between calls to the same running server.
class OllamaBridge : public ManagementFixture {
 protected:
  OllamaBridge() : ManagementFixture(kProviderFakes) {}

  void SetUp() override {
    ManagementFixture::SetUp();
    key_ = AddAccount("alice");
  }
  // The fake tool answers "list" with empty output, code 1 and an error text, which the bridge's
  // listing reads as no Ollama at all.
  void ollamaAbsent() { ollama_.SetOutput("list", "", 1, "Error: could not connect to ollama app"); }
  // The ScopedEnv sits in a member pointer, so LLAMA_CPP_API_BASE keeps the given base URL for the
  // rest of the test rather than only until this helper returns.
  void llamaCppAt(const std::string& base) { llama_env_ = std::make_unique<testsupport::ScopedEnv>("LLAMA_CPP_API_BASE", base); }

  testsupport::FakeOllama ollama_;
  testsupport::FakeLlamaCpp llama_;
  std::unique_ptr<testsupport::ScopedEnv> llama_env_;
  std::string key_;
};

// The three steps run in sequence against one server, each changing only the fake it names, so
// later steps inherit the earlier setup.
TEST_F(OllamaBridge, RuntimeMatrixForModelsAndStatus) {
  // Ollama absent, llama.cpp listing two models.
  ollamaAbsent();
  llama_.SetModels({"qwen2.5-7b-instruct-q4_k_m.gguf", "phi-3.gguf"});
  llamaCppAt(llama_.BaseURL());
  auto models = Call("GET", "/api/ollama/models");
  ASSERT_EQ(models.status, 200);
  EXPECT_EQ(models.body["count"], 2);
  EXPECT_EQ(models.body["ollama_count"], 0);
  EXPECT_EQ(models.body["llama_cpp_count"], 2);
  EXPECT_EQ(models.body["local_model_count"], 2);
  // The "status" key appears only when no runtime lists a model, as the both-absent step below
  // shows.
  EXPECT_FALSE(models.body.contains("status"));
  for (const auto& m : models.body["models"]) {
    EXPECT_EQ(m["source"], "llama_cpp");
    EXPECT_EQ(m["running"], true);
  }
  EXPECT_EQ(Call("GET", "/api/ollama/status").body,
            json({{"ollama_installed", false}, {"llama_cpp_available", true}, {"llama_cpp_count", 2},
                  {"status", "available"}}));

  // Both absent.
  llamaCppAt(testsupport::FakeProvider::UnreachableURL());
  // With llama.cpp pointed at an unreachable URL and Ollama still failing, the listing is empty
  // and each runtime's failure comes back as its own error string.
  models = Call("GET", "/api/ollama/models");
  EXPECT_EQ(models.body["models"], json::array());
  EXPECT_EQ(models.body["count"], 0);
  EXPECT_EQ(models.body["status"], "unavailable");
  EXPECT_EQ(models.body["warning"], "no local runtime models detected");
  EXPECT_TRUE(models.body["ollama_error"].is_string());
  EXPECT_TRUE(models.body["llama_cpp_error"].is_string());
  EXPECT_EQ(Call("GET", "/api/ollama/status").body["status"], "unavailable");

  // Ollama present, llama.cpp absent: Ollama's models first and alone.
  ollama_.SetOutput("list", testsupport::FakeOllama::kListTable);
  // Ollama lists the four models of kListTable while llama.cpp stays unreachable, so all four come
  // from Ollama and the first is Ollama's first entry.
  models = Call("GET", "/api/ollama/models");
  EXPECT_EQ(models.body["ollama_count"], 4);
  EXPECT_EQ(models.body["llama_cpp_count"], 0);
  EXPECT_EQ(models.body["models"][0]["name"], "qwen2.5:7b");
  EXPECT_FALSE(models.body.contains("status"));
  EXPECT_EQ(Call("GET", "/api/ollama/status").body["ollama_installed"], true);
}

// The route runs the tool as "show <name>" and returns its text unchanged as raw_info; when the
// tool fails, the answer is 500 with a fixed error and the tool's message as detail.
TEST_F(OllamaBridge, ModelInfo) {
  auto info = Call("GET", "/api/ollama/models/qwen2.5:7b");
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.body["name"], "qwen2.5:7b");
  EXPECT_EQ(info.body["raw_info"], testsupport::FakeOllama::kShowText);
  EXPECT_EQ(ollama_.LastArgs("show"), (std::vector<std::string>{"show", "qwen2.5:7b"}));
  ollama_.SetOutput("show", "", 1, "Error: model 'nope' not found");
  auto missing = Call("GET", "/api/ollama/models/nope");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body["error"], "failed to get model info");
  EXPECT_TRUE(missing.body["detail"].is_string());
}

// The body is forwarded to OLLAMA_API_BASE plus /api/generate with stream forced to false and
// every other field kept; the base's trailing slash does not double up in the path.
TEST_F(OllamaBridge, GeneratePassesThroughWithStreamOff) {
  testsupport::FakeGenerate upstream;
  testsupport::ScopedEnv base("OLLAMA_API_BASE", upstream.BaseURL() + "/");
  auto r = Call("POST", "/api/ollama/generate", key_,
                json{{"model", "llama3:8b"}, {"prompt", "hi"}, {"stream", true}, {"options", {{"seed", 7}}}});
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(upstream.Requests().size(), 1u);
  EXPECT_EQ(upstream.Requests()[0].path, "/api/generate");
  json sent = json::parse(upstream.Requests()[0].body);
  EXPECT_EQ(sent, json({{"model", "llama3:8b"}, {"prompt", "hi"}, {"stream", false}, {"options", {{"seed", 7}}}}));

  // The upstream status and body are relayed as they are, so a 404 from Ollama reaches the caller
  // as a 404 with the same bytes.
  upstream.SetReply({.status = 404, .body = R"({"error":"model 'x' not found"})"});
  auto missing = Call("POST", "/api/ollama/generate", key_, json{{"model", "x"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.raw, R"({"error":"model 'x' not found"})");

  // A non-string, empty or missing model all fail with the same message before anything is sent
  // upstream.
  for (const json& body : {json{{"model", 5}}, json{{"model", ""}}, json{{"prompt", "p"}}}) {
    auto bad = Call("POST", "/api/ollama/generate", key_, body);
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_EQ(bad.body, json({{"error", "model is required"}})) << body;
  }
  EXPECT_EQ(CallRaw("POST", "/api/ollama/generate", key_, "[1]").status, 400);
  // Still two upstream requests: none of the bad bodies above, nor the array body, was forwarded.
  EXPECT_EQ(upstream.Requests().size(), 2u);
  EXPECT_EQ(Call("POST", "/api/ollama/generate", "", json{{"model", "x"}}).status, 401);

  // An unreachable upstream becomes 502 with a fixed error, not the upstream's own status.
  testsupport::ScopedEnv gone("OLLAMA_API_BASE", testsupport::FakeProvider::UnreachableURL());
  auto down = Call("POST", "/api/ollama/generate", key_, json{{"model", "x"}});
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.body["error"], "ollama unreachable");
}

// The alias list starts as null with a count of 0, and saving an alias for a local model also
// removes that model's stored quality record.
TEST_F(OllamaBridge, AliasesReplaceAndDelete) {
  EXPECT_EQ(Call("GET", "/api/local-model-aliases").body, json({{"aliases", nullptr}, {"count", 0}}));
  store::LocalModelQuality q;
  q.ModelID = "llama3:8b";
  ASSERT_TRUE(store::SaveLocalModelQuality(S(), q).has_value());

  auto saved = Call("POST", "/api/local-model-aliases", key_,
                    json{{"local_model_id", "llama3:8b"}, {"canonical_model_id", "meta/llama-3-8b"}, {"notes", "a"}});
  EXPECT_EQ(saved.body, json({{"status", "ok"}, {"local_model_id", "llama3:8b"}, {"canonical_model_id", "meta/llama-3-8b"}}));
  EXPECT_FALSE(store::HasLocalModelQuality(S(), "llama3:8b"));
  // A second save for the same local_model_id replaces the first alias, so the list still holds
  // one entry, with the newer target and notes.
  Call("POST", "/api/local-model-aliases", key_,
       json{{"local_model_id", "llama3:8b"}, {"canonical_model_id", "meta/llama-3.1-8b"}, {"notes", "b"}});
  auto list = Call("GET", "/api/local-model-aliases");
  ASSERT_EQ(list.body["count"], 1);
  EXPECT_EQ(list.body["aliases"][0]["canonical_model_id"], "meta/llama-3.1-8b");
  EXPECT_EQ(list.body["aliases"][0]["notes"], "b");

  EXPECT_EQ(Call("POST", "/api/local-model-aliases", key_, json{{"local_model_id", "x"}}).body,
            json({{"error", "local_model_id and canonical_model_id are required"}}));
  // A field of the wrong type fails JSON binding and gets "invalid request body", unlike a missing
  // field, which gets the required-fields message.
  auto bad = CallRaw("POST", "/api/local-model-aliases", key_, R"({"local_model_id": 1})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "invalid request body");

  // Zero, negative and non-numeric ids are all refused before any lookup; an id that parses but
  // matches no alias gives 404 instead.
  for (const char* id : {"0", "-3", "x"}) {
    auto r = Call("DELETE", std::string("/api/local-model-aliases/") + id, key_);
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.body, json({{"error", "invalid alias id"}})) << id;
  }
  auto none = Call("DELETE", "/api/local-model-aliases/12", key_);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, json({{"error", "alias 12 not found"}}));
  const int64_t id = list.body["aliases"][0]["id"];
  // The trailing "abc" is ignored because the id is read like a formatted integer read that stops
  // at the first non-digit.
  EXPECT_EQ(Call("DELETE", "/api/local-model-aliases/" + std::to_string(id) + "abc", key_).body,
            json({{"status", "deleted"}, {"id", id}}));
  EXPECT_EQ(Call("GET", "/api/local-model-aliases").body["count"], 0);
}

// scanAliasID skips leading spaces, accepts a sign, stops at the first non-digit, and gives no
// value when no digit comes first; the DELETE route then refuses results of zero or below, such as
// -3.
TEST(AliasID, ScansLikeAFormattedRead) {
  EXPECT_EQ(api::scanAliasID(" 12"), 12);
  EXPECT_EQ(api::scanAliasID("+7x"), 7);
  EXPECT_EQ(api::scanAliasID("-3"), -3);
  EXPECT_FALSE(api::scanAliasID("x1").has_value());
  EXPECT_FALSE(api::scanAliasID("").has_value());
}

}  // namespace
}  // namespace apitest
