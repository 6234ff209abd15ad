// POST /api/auth/login: the local password first, then the cloud account
// service; the answer carries the account's router API key as "token".

#include <chrono>

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "cloud/login.h"
#include "api/handlers_accounts.h"
#include "api/passwords.h"
#include "api/server.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "store/users.h"

namespace api {

namespace {

void invalidCredentials(Server& s, RequestContext& c, const std::string& username) {
  s.loginLimiter.failed(username, c.ClientIP());
  c.JSON(401, {{"error", "invalid credentials"}});
}

// A newer e-mail address sent with the sign-in replaces the stored one when it
// looks like an address and is neither the user name nor the current address.
bool takesNewEmail(const std::string& sent, const store::User& u) {
  if (sent.empty() || sent.find('@') == std::string::npos || sent.find('.') == std::string::npos) return false;
  return !platform::EqualFoldASCII(sent, u.Username) && !platform::EqualFoldASCII(sent, platform::TrimSpace(u.Email));
}

void storeNewHash(store::Store& st, const std::string& username, const std::string& password) {
  auto hash = hashPassword(password);
  auto stored = hash ? store::SetUserPassword(st, username, *hash) : platform::Result<void>(std::unexpected(hash.error()));
  if (!stored) logging::ErrorLogger.Printf("Failed to update password hash for user {}: {}", username, stored.error());
}

}  // namespace

void handleLogin(Server& s, RequestContext& c) {
  std::string username, password, email;
  auto bind = BodyBinder::Rules(c);
  bind.Text({"username", kRequired}, username).Text({"password", kRequired}, password).Text({"email"}, email);
  if (!bind) return abortBind(c, bind);

  // Before any check: beyond the limit neither the password nor the cloud
  // service is consulted, so neither can be guessed through this route.
  if (auto wait = s.loginLimiter.blocked(username, c.ClientIP()); wait > Wait::zero()) {
    c.JSON(429, {{"error", "Rate limit exceeded"},
                 {"retry_after_seconds", std::chrono::duration_cast<std::chrono::seconds>(wait).count()}});
    return;
  }
  auto* st = storeOr500(s, c);
  if (!st) return;

  auto user = store::GetUser(*st, username);
  if (!user) {
    if (!cloud::cloudLogin(username, password)) return invalidCredentials(s, c, username);
    auto hash = hashPassword(password);
    store::User fresh;
    fresh.Username = username;
    fresh.Email = email.empty() ? username : email;
    fresh.PasswordHash = hash.value_or("");
    auto added = hash ? store::AddUser(*st, fresh) : platform::Result<void>(std::unexpected(hash.error()));
    if (!added) {
      logging::ErrorLogger.Printf("Failed to auto-provision local user {}: {}", username, added.error());
      return answerError(c, 500, "failed to create local user");
    }
    logging::InfoLogger.Printf("Auto-provisioned local user {} from cloud sign-in", username);
    user = store::GetUser(*st, username);
    if (!user) return answerError(c, 500, "failed to retrieve user after creation");
  } else if (verifyPassword(user->PasswordHash, password)) {
    if (isLegacyPasswordHash(user->PasswordHash)) storeNewHash(*st, user->Username, password);
  } else {
    if (!cloud::cloudLogin(username, password)) return invalidCredentials(s, c, username);
    // Under the account's own name: the sign-in may have named it by e-mail.
    storeNewHash(*st, user->Username, password);
  }

  const std::string newEmail(platform::TrimSpace(email));
  if (takesNewEmail(newEmail, *user)) {
    user->Email = newEmail;
    if (auto updated = store::UpdateUser(*st, *user); !updated) {
      logging::ErrorLogger.Printf("Failed to sync profile fields on login for user {}: {}", user->Username,
                                  updated.error());
    } else if (auto reread = store::GetUser(*st, username)) {
      user = std::move(reread);
    }
  }

  auto token = store::GetUserAPIKey(*st, user->Username);
  if (!token || token->empty()) {
    token = generateToken();
    if (!token) return answerError(c, 500, "failed to generate API key");
    if (auto stored = store::SetUserAPIKey(*st, user->Username, *token); !stored) {
      logging::ErrorLogger.Printf("Failed to persist API key on login for user {}: {}", user->Username,
                                  stored.error());
    }
  }
  c.JSON(200, {{"token", *token}, {"user_id", user->ID}, {"username", user->Username}, {"email", user->Email}});
}

}  // namespace api
