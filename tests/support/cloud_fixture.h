#pragma once
// The management server whose cloud account service is the loopback
// FakeCloud, a user "alice" with a router key, and small v3 payloads built
// field by field.

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "management_fixture.h"
#include "store/users.h"
#include "support/fake_cloud.h"

namespace apitest {

using nlohmann::json;

// One Artificial Analysis entry.
inline json aaEntry(const std::string& creator, const std::string& slug, double intelligence, double input = 1,
                    double output = 2, double blended = 0) {
  return {{"name", slug},
          {"slug", slug},
          {"model_creator", {{"name", creator}, {"slug", creator}}},
          {"pricing",
           {{"price_1m_input_tokens", input}, {"price_1m_output_tokens", output}, {"price_1m_blended_3_to_1", blended}}},
          {"evaluations", {{"artificial_analysis_intelligence_index", intelligence}, {"gpqa", 0.5}}},
          {"median_output_tokens_per_second", 80.0},
          {"median_time_to_first_token_seconds", 0.4}};
}

// One OpenRouter entry with prices per token.
inline json orEntry(const std::string& id, const std::string& prompt = "0.000003",
                    const std::string& completion = "0.000015", int64_t context = 128000) {
  return {{"id", id},
          {"name", id},
          {"context_length", context},
          {"architecture", {{"modality", "text->text"}, {"input_modalities", {"text"}}}},
          {"pricing", {{"prompt", prompt}, {"completion", completion}, {"input_cache_read", ""}}},
          {"top_provider", {{"context_length", 0}, {"max_completion_tokens", 4096}}}};
}

inline json source(const json& entries, int status = 200, const std::string& endpoint = "https://upstream.test") {
  return {{"endpoint", endpoint}, {"status_code", status}, {"data", {{"data", entries}}}};
}

inline json payload(json aa, json routers, const std::string& generated = "2026-02-01T00:00:00Z") {
  return {{"version", 3}, {"generated_at", generated}, {"artificial_analytics", std::move(aa)}, {"openrouter", std::move(routers)}};
}

class CloudFixture : public ManagementFixture {
 protected:
  void SetUp() override {
    ManagementFixture::SetUp();
    aliceKey_ = addUser("alice");
  }

  // A user with a router key and the cloud account "cloud-pass"; returns the router key.
  std::string addUser(const std::string& name) {
    cloud_.AddAccount(name, "cloud-pass");
    return AddAccount(name);
  }

  void storeCloudKey(const std::string& user) {
    ASSERT_TRUE(store::SetUserCloudAPIKey(S(), user, cloud_.APIKeyOf(user)));
  }

  std::string storedCloudKey(const std::string& user) {
    auto k = store::GetUserCloudAPIKey(S(), user);
    return k ? *k : "<error>";
  }

  Reply update(const std::string& routerKey, httplib::Headers extra = {}) {
    return CallRaw("POST", "/api/models/update", routerKey, "", extra);
  }

  int64_t callsToday(const std::string& user) {
    return std::stoll(Scalar("SELECT COUNT(*) FROM user_update_calls WHERE user_id = ?", user));
  }

  testsupport::FakeCloud cloud_;
  testsupport::ScopedEnv base_{"MARVETIDE_CLOUD_API_BASE", cloud_.BaseURL()};
  std::string aliceKey_;
};

}  // namespace apitest
