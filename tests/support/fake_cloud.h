#pragma once
// A stateful stand-in for the cloud account service on 127.0.0.1, speaking its
// wire format, over the scriptable FakeProvider server.
//
//   testsupport::FakeCloud cloud;
//   cloud.AddAccount("alice", "cloud-pass");
//   service env: MARVETIDE_CLOUD_API_BASE = cloud.BaseURL()
//   ... sign in ...
//   cloud.LoginCalls() == 1
//
// Served: POST /api/v1/auth/login with {"username", "password"}: 200
// {"token"} for a known account (by user name or e-mail) and its password,
// else 401 with a plain-text reason. Tokens handed out are remembered, so
// later paths can check a session token (UserOfToken).
//
// To serve more of the service, script further paths on Server() (they see
// the same recorded requests), and keep per-account data next to the accounts
// here when a path needs it.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_provider.h"

namespace testsupport {

class FakeCloud {
 public:
  static constexpr const char* kLoginPath = "/api/v1/auth/login";

  FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:<port>", the value for MARVETIDE_CLOUD_API_BASE.
  std::string BaseURL() const { return server_.BaseURL(); }
  // The underlying server, for scripting further paths.
  FakeProvider& Server() { return server_; }

  // Adds the account, or changes the password of an existing one.
  void AddAccount(const std::string& username, const std::string& password, const std::string& email = "");

  // Every sign-in gets this reply instead of the account check (any status, an
  // empty token, a delay, FakeReply::Hang() for no answer) until cleared.
  void ScriptLogin(FakeReply reply);
  void ClearLoginScript();

  // The user a session token was issued to.
  std::optional<std::string> UserOfToken(const std::string& token) const;

  // Requests received on one path (all paths when empty), oldest first.
  std::vector<RecordedRequest> Requests(const std::string& path = "") const;
  size_t LoginCalls() const { return Requests(kLoginPath).size(); }

 private:
  struct Account {
    std::string password;
    std::string email;
  };

  FakeReply login(const RecordedRequest& req);

  FakeProvider server_;
  mutable std::mutex mu_;  // guards accounts_, tokens_, login_script_, issued_
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> tokens_;  // session token -> user name
  std::optional<FakeReply> login_script_;
  int issued_ = 0;
};

}  // namespace testsupport
