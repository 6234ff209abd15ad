#pragma once
// The real Server over a real store and key store, served on loopback, with
// accounts that hold router keys and a client that speaks to it as a user.

#include <httplib.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "keystore/keystore.h"
#include "server_fixture.h"
#include "store/users.h"
#include "reply.h"
#include "support/store_fixture.h"

namespace apitest {

class ManagementFixture : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    keys_ = std::make_shared<keystore::Store>(dir_ / "keys.json");
    keys_->AttachDB(store_);
    running_ = std::make_unique<RunningServer>(std::function<void(api::Server&)>{},
                                               api::NewServer(nullptr, nullptr, keys_, store_));
  }
  void TearDown() override {
    running_.reset();
    StoreFixture::TearDown();
  }

  api::Server& Srv() { return *running_->server; }

  // An account with a router key; returns the key.
  std::string AddAccount(const std::string& name) {
    store::User u;
    u.Username = name;
    u.Email = name + "@example.test";
    u.PasswordHash = "x";
    EXPECT_TRUE(store::AddUser(S(), u));
    auto key = store::GenerateAPIKey();
    EXPECT_TRUE(store::SetUserAPIKey(S(), name, *key));
    keyOf_[name] = *key;
    return *key;
  }

  // A request as `user` (empty: no key), bearer key plus any extra headers.
  Reply Call(const std::string& method, const std::string& path, const std::string& user,
             const std::string& body = "", httplib::Headers headers = {}) {
    if (!user.empty()) headers.emplace("Authorization", "Bearer " + keyOf_.at(user));
    auto client = running_->Client();
    httplib::Result r = method == "GET"    ? client->Get(path, headers)
                        : method == "PUT"  ? client->Put(path, headers, body, "application/json")
                        : method == "POST" ? client->Post(path, headers, body, "application/json")
                                           : client->Delete(path, headers);
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    out.body = nlohmann::json::parse(r->body, nullptr, false);
    return out;
  }

  std::shared_ptr<keystore::Store> keys_;
  std::unique_ptr<RunningServer> running_;
  std::map<std::string, std::string> keyOf_;
};

}  // namespace apitest
