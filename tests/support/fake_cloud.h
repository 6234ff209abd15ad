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
// POST /api/v1/profile/api-key with "Authorization: Bearer <session token>"
// and {"password"}: 200 {"api_key"} (the account's one cloud API key) for a
// token it issued and that account's password, else 401 with a text reason.
// POST /api/v1/logs with the "X-API-Key" of an issued key and {"error_message"}:
// 200 {"status": "ok"}; 401 for an unknown or revoked key.
// GET /api/v3/models/sources with an issued "X-API-Key": the payload set with
// SetSources (else both sources empty), or the scripted reply; 401 for an
// unknown key.
//
// The console's own paths, answered with CORS for the console's origins
// (velnora://localhost, http://localhost:5173, http://127.0.0.1:5173),
// preflight included:
// POST /api/v1/auth with {"username", "password"}: 200 {"token", "username",
// "email"} with a session token that begins "eyJ", else 401 with a text reason.
// GET /api/v1/profile with "Authorization: Bearer <session token>": 200 with
// the account's {"username", "email"} under "user", under "profile" or bare
// (SetProfileShape); 401 for a token it did not issue.
// POST /api/v1/password/reset/request with {"identifier"}: 200 {"message"} for
// any identifier (the service never tells whether an account exists).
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
  static constexpr const char* kAPIKeyPath = "/api/v1/profile/api-key";
  static constexpr const char* kLogsPath = "/api/v1/logs";
  static constexpr const char* kSourcesPath = "/api/v3/models/sources";
  static constexpr const char* kConsoleAuthPath = "/api/v1/auth";
  static constexpr const char* kProfilePath = "/api/v1/profile";
  static constexpr const char* kPasswordResetPath = "/api/v1/password/reset/request";

  enum class ProfileShape { kUnderUser, kUnderProfile, kBare };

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

  // A session token for the account, as a sign-in would give.
  std::string SessionToken(const std::string& username);
  // The account's cloud API key (made on first use); Revoke makes the service refuse it.
  std::string APIKeyOf(const std::string& username);
  void RevokeAPIKey(const std::string& key);

  // The v3 model-sources payload served to a known key (a CloudModelsV3Response).
  void SetSources(nlohmann::json payload);
  // Every sources request gets this reply instead (any status, headers, a
  // "message" body, a delay, FakeReply::Hang()) until cleared.
  void ScriptSources(FakeReply reply);
  void ClearSourcesScript();

  // How the profile reply holds the profile (under "user" at first).
  void SetProfileShape(ProfileShape shape);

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
  FakeReply apiKey(const RecordedRequest& req);
  FakeReply logs(const RecordedRequest& req);
  FakeReply sources(const RecordedRequest& req);
  FakeReply consoleAuth(const RecordedRequest& req);
  FakeReply profile(const RecordedRequest& req);
  FakeReply passwordReset(const RecordedRequest& req);
  // The account a sign-in names (by user name or e-mail) with that password.
  std::optional<std::string> checkCredentialsLocked(const nlohmann::json& body) const;
  std::string issueTokenLocked(const std::string& username, const std::string& prefix = "cloud-session-");
  bool knownKeyLocked(const std::string& key) const;

  FakeProvider server_;
  mutable std::mutex mu_;  // guards every member below
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> tokens_;  // session token -> user name
  std::optional<FakeReply> login_script_;
  std::map<std::string, std::string> api_keys_;  // user name -> cloud API key
  std::map<std::string, bool> revoked_;          // cloud API key -> refused
  nlohmann::json sources_;
  std::optional<FakeReply> sources_script_;
  ProfileShape profile_shape_ = ProfileShape::kUnderUser;
  int issued_ = 0;
};

}  // namespace testsupport
