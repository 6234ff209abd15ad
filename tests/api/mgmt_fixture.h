#pragma once
// A management-API Server over a real store and key store, served on
// 127.0.0.1, with its provider client pointed at one loopback fake per
// provider, and accounts with router API keys to call it as.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "server_fixture.h"
#include "store/users.h"
#include "support/fake_provider.h"
#include "reply.h"
#include "support/store_fixture.h"

namespace apitest {

class MgmtFixture : public testsupport::StoreFixture {
 protected:
  // Every provider name of the base-address table, each with a fake of its own
  // (several providers share paths such as "/v1/models").
  static constexpr const char* kProviders[] = {"openai", "openrouter", "google", "nvidia", "anthropic", "groq",
                                               "deepseek", "mistral", "moonshot", "alibaba", "z-ai", "dashscope"};

  void SetUp() override {
    StoreFixture::SetUp();
    keys_ = std::make_shared<keystore::Store>(dir_ / "keys.json");
    keys_->AttachDB(store_);
    llm::ClientOptions opts;
    for (const char* p : kProviders) {
      fakes_[p] = std::make_unique<testsupport::FakeProvider>();
      opts.base_urls[p] = fakes_[p]->BaseURL();
    }
    auto client = std::make_shared<llm::Client>(std::vector<llm::LLMConfig>{}, keys_, opts);
    running_ = std::make_unique<RunningServer>(nullptr, api::NewServer(nullptr, client, keys_, store_));
  }
  void TearDown() override {
    running_.reset();
    StoreFixture::TearDown();
  }

  testsupport::FakeProvider& Fake(const std::string& provider) { return *fakes_.at(provider); }
  api::Server& Srv() { return *running_->server; }

  // Adds an account and returns its router API key.
  std::string AddAccount(const std::string& name) {
    store::User u;
    u.Username = name;
    u.Email = name + "@example.test";
    u.PasswordHash = "unused";
    EXPECT_TRUE(store::AddUser(S(), u).has_value());
    auto key = store::GenerateAPIKey();
    EXPECT_TRUE(key.has_value());
    EXPECT_TRUE(store::SetUserAPIKey(S(), name, *key).has_value());
    return *key;
  }

  // One request; `key` empty sends no key.
  Reply Call(const std::string& method, const std::string& path, const std::string& key = "",
             const std::optional<nlohmann::json>& body = std::nullopt) {
    return CallRaw(method, path, key, body ? std::optional<std::string>(body->dump()) : std::nullopt);
  }
  Reply CallRaw(const std::string& method, const std::string& path, const std::string& key,
                const std::optional<std::string>& body) {
    auto c = running_->Client();
    httplib::Headers h;
    if (!key.empty()) h.emplace("Authorization", "Bearer " + key);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = h;
    if (body) {
      req.body = *body;
      req.set_header("Content-Type", "application/json");
    }
    auto res = c->send(req);
    Reply r;
    if (!res) return r;
    r.status = res->status;
    r.raw = res->body;
    r.body = nlohmann::json::parse(res->body, nullptr, false);
    return r;
  }

  std::shared_ptr<keystore::Store> keys_;
  std::map<std::string, std::unique_ptr<testsupport::FakeProvider>> fakes_;
  std::unique_ptr<RunningServer> running_;
};

}  // namespace apitest
