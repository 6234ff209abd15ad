#pragma once
// The real Server over a real store and key store, served on loopback, with
// accounts that hold router keys and calls to it as one of them. A fixture
// that needs the provider client asks for it: the client then points at one
// loopback fake per provider.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account_key.h"
#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "platform/text.h"
#include "reply.h"
#include "server_fixture.h"
#include "support/fake_provider.h"
#include "support/store_fixture.h"

namespace apitest {

// The legacy password form: SHA-256 of the password, 64 lower-case hex characters.
inline std::string sha256Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return platform::HexLower(md, n);
}

inline constexpr bool kProviderFakes = true;

class ManagementFixture : public testsupport::StoreFixture {
 protected:
  // Every provider name of the base-address table, each with a fake of its own
  // (several providers share paths such as "/v1/models").
  static constexpr const char* kProviders[] = {"openai", "openrouter", "google", "nvidia", "anthropic", "groq",
                                               "deepseek", "mistral", "moonshot", "alibaba", "z-ai", "dashscope"};

  explicit ManagementFixture(bool providerFakes = false) : providerFakes_(providerFakes) {}

  void SetUp() override {
    StoreFixture::SetUp();
    keys_ = std::make_shared<keystore::Store>(dir_ / "keys.json");
    keys_->AttachDB(store_);
    std::shared_ptr<llm::Client> client;
    if (providerFakes_) {
      llm::ClientOptions opts;
      for (const char* p : kProviders) {
        fakes_[p] = std::make_unique<testsupport::FakeProvider>();
        opts.base_urls[p] = fakes_[p]->BaseURL();
      }
      client = std::make_shared<llm::Client>(std::vector<llm::LLMConfig>{}, keys_, opts);
    }
    running_ = std::make_unique<RunningServer>(nullptr, api::NewServer(nullptr, client, keys_, store_));
  }
  void TearDown() override {
    running_.reset();
    StoreFixture::TearDown();
  }

  api::Server& Srv() { return *running_->server; }
  testsupport::FakeProvider& Fake(const std::string& provider) { return *fakes_.at(provider); }

  // An account with a router key (see AddAccountWithKey); returns the key.
  std::string AddAccount(const std::string& name, const std::optional<std::string>& password = std::nullopt) {
    return keyOf_[name] = AddAccountWithKey(S(), name, password);
  }

  // Makes the account's key expired by moving its expiry into the past.
  void ExpireKey(const std::string& name) {
    Exec("UPDATE users SET api_key_expires_at = '2000-01-01T00:00:00Z' WHERE username = ?", name);
  }

  // One request; `key` empty sends no key, `body` is sent as JSON text.
  Reply Call(const std::string& method, const std::string& path, const std::string& key = "",
             const std::optional<nlohmann::json>& body = std::nullopt, const httplib::Headers& headers = {}) {
    return CallRaw(method, path, key, body ? std::optional<std::string>(body->dump()) : std::nullopt, headers);
  }
  // One request as the account added under `user` (empty: no key); the body of
  // a POST or PUT sent as it stands, even when empty.
  Reply CallAs(const std::string& method, const std::string& path, const std::string& user,
               const std::string& body = "", const httplib::Headers& headers = {}) {
    const bool bodyless = method == "GET" || method == "DELETE";
    return CallRaw(method, path, user.empty() ? "" : keyOf_.at(user),
                   bodyless ? std::nullopt : std::optional<std::string>(body), headers);
  }
  // One request with the body's bytes as they stand; no body when nothing.
  Reply CallRaw(const std::string& method, const std::string& path, const std::string& key,
                const std::optional<std::string>& body, const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headers;
    if (!key.empty()) req.headers.emplace("Authorization", "Bearer " + key);
    if (body) {
      req.body = *body;
      req.set_header("Content-Type", "application/json");
    }
    auto res = running_->Client()->send(req);
    Reply r;
    if (!res) return r;
    r.status = res->status;
    r.raw = res->body;
    r.headers = res->headers;
    r.body = nlohmann::json::parse(res->body, nullptr, false);
    return r;
  }

  std::shared_ptr<keystore::Store> keys_;
  std::map<std::string, std::unique_ptr<testsupport::FakeProvider>> fakes_;
  std::unique_ptr<RunningServer> running_;
  std::map<std::string, std::string> keyOf_;

 private:
  bool providerFakes_;
};

}  // namespace apitest
