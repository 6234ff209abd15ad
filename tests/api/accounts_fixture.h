#pragma once
// The real Server over a real store in a temporary per-user folder, served on
// loopback, with the cloud account service faked and helpers to call the
// management routes with a key.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "api/passwords.h"
#include "api/server.h"
#include "platform/text.h"
#include "server_fixture.h"
#include "store/users.h"
#include "support/fake_cloud.h"
#include "reply.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace apitest {

// The legacy password form: SHA-256 of the password, 64 lower-case hex characters.
inline std::string sha256Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return platform::HexLower(md, n);
}

class AccountsFixture : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    built_ = api::NewServer(nullptr, nullptr, nullptr, store_);
    srv_ = std::make_unique<RunningServer>(nullptr, built_);
  }
  void TearDown() override {
    srv_.reset();
    built_.reset();
    StoreFixture::TearDown();
  }

  api::Server& server() { return *built_; }

  // `body`: nothing when null, sent as it stands when a JSON string, else the JSON text.
  Reply call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
             const std::string& key = "", const httplib::Headers& extra = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = extra;
    if (!key.empty()) req.headers.emplace("Authorization", "Bearer " + key);
    std::string text = body.is_null() ? "" : body.is_string() ? body.get<std::string>() : body.dump();
    if (!text.empty()) {
      req.body = text;
      req.headers.emplace("Content-Type", "application/json");
    }
    auto res = srv_->Client()->send(req);
    Reply r;
    if (!res) return r;
    r.status = res->status;
    r.headers = res->headers;
    r.body = nlohmann::json::parse(res->body, nullptr, false);
    return r;
  }

  // An account with a password and a fresh 32-hex key; returns the key.
  std::string addAccount(const std::string& name, const std::string& password = "password-1") {
    store::User u;
    u.Username = name;
    u.Email = name + "@example.test";
    u.PasswordHash = *api::hashPassword(password);
    EXPECT_TRUE(store::AddUser(S(), u));
    auto key = *store::GenerateAPIKey();
    EXPECT_TRUE(store::SetUserAPIKey(S(), name, key));
    return key;
  }

  // Makes the account's key expired by moving its expiry into the past.
  void expireKey(const std::string& name) {
    Exec("UPDATE users SET api_key_expires_at = '2000-01-01T00:00:00Z' WHERE username = ?", name);
  }

  std::shared_ptr<api::Server> built_;
  std::unique_ptr<RunningServer> srv_;
};

}  // namespace apitest
