// POST /api/auth/login: the local password first, then the cloud account
// service; the answer carries the account's router API key as "token".

#include <chrono>
#include <utility>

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

constexpr std::string_view kSignInLocally =
    "an account with this name already exists here; sign in with its local password";

void invalidCredentials(Server& s, RequestContext& c, const std::string& counted) {
  s.loginLimiter.failed(counted, c.ClientIP());
  c.JSON(401, {{"error", "invalid credentials"}});
}

// A newer e-mail address sent with the sign-in replaces the stored one when it
// looks like an address and is neither the user name nor the current address.
bool takesNewEmail(const std::string& sent, const store::User& u) {
  if (sent.empty() || sent.find('@') == std::string::npos || sent.find('.') == std::string::npos) return false;
  return !platform::EqualFoldASCII(sent, u.Username) && !platform::EqualFoldASCII(sent, platform::TrimSpace(u.Email));
}

// The cloud vouches for its own user of the name typed, not for whoever made a
// local account of that name, or gave an account that e-mail, first.
bool takesCloudPassword(const store::User& u, std::string_view typed) {
  return u.PasswordHash.empty() || (!u.CloudIdentity.empty() && u.CloudIdentity == typed);
}

void storeNewHash(store::Store& st, const std::string& username, const std::string& password) {
  auto hash = hashPassword(password);
  auto stored = hash ? store::SetUserPassword(st, username, *hash) : platform::Result<void>(std::unexpected(hash.error()));
  if (!stored) logging::ErrorLogger.Printf("Failed to update password hash for user {}: {}", username, stored.error());
}

// The account a first cloud sign-in makes, marked as that cloud user's. An
// e-mail that is already another account's name or e-mail is not taken: the
// account keeps its name as e-mail instead.
platform::Result<void> addCloudAccount(store::Store& st, const std::string& username, const std::string& password,
                                       const std::string& email) {
  auto hash = hashPassword(password);
  if (!hash) return std::unexpected(hash.error());
  store::User fresh;
  fresh.Username = username;
  fresh.Email = email.empty() ? username : email;
  fresh.PasswordHash = *hash;
  fresh.CloudIdentity = username;
  auto added = store::AddUser(st, fresh);
  if (!added && added.error().message() == "email already in use" && fresh.Email != username) {
    fresh.Email = username;
    added = store::AddUser(st, fresh);
  }
  return added;
}

}  // namespace

void handleLogin(Server& s, RequestContext& c) {
  std::string username, password, email;
  auto bind = BodyBinder::Rules(c);
  bind.Text({"username", kRequired}, username).Text({"password", kRequired}, password).Text({"email"}, email);
  if (!bind) return abortBind(c, bind);
  auto* st = storeOr500(s, c);
  if (!st) return;

  // Failures count against the account, whichever of its name or e-mail was
  // typed; a name no account has counts as typed.
  auto user = store::GetUser(*st, username);
  const std::string counted = user ? user->Username : username;
  // Before any check: beyond the limit neither the password nor the cloud
  // service is consulted, so neither can be guessed through this route.
  if (auto wait = s.loginLimiter.blocked(counted, c.ClientIP()); wait > Wait::zero()) {
    c.JSON(429, {{"error", "Rate limit exceeded"},
                 {"retry_after_seconds", std::chrono::duration_cast<std::chrono::seconds>(wait).count()}});
    return;
  }

  if (!user) {
    // The hash work of a wrong password, so the time taken tells nobody which names exist.
    spendPasswordCheck(password);
    if (!cloud::cloudLogin(username, password)) return invalidCredentials(s, c, counted);
    auto clean = store::CleanUsername(username);
    if (!clean) return answerError(c, 400, clean.error().message());
    if (auto added = addCloudAccount(*st, *clean, password, email); !added) {
      logging::ErrorLogger.Printf("Failed to auto-provision local user {}: {}", *clean, added.error());
      if (added.error().Is(platform::code::kConflict)) return answerError(c, 409, added.error().message());
      return answerError(c, 500, "failed to create local user");
    }
    logging::InfoLogger.Printf("Auto-provisioned local user {} from cloud sign-in", *clean);
    user = store::GetUser(*st, *clean);
    if (!user) return answerError(c, 500, "failed to retrieve user after creation");
  } else if (verifyPassword(user->PasswordHash, password)) {
    if (isLegacyPasswordHash(user->PasswordHash)) storeNewHash(*st, user->Username, password);
  } else {
    if (!cloud::cloudLogin(username, password)) return invalidCredentials(s, c, counted);
    if (!takesCloudPassword(*user, username)) return answerError(c, 409, kSignInLocally);
    // An account without a password of its own becomes this cloud user's.
    if (user->CloudIdentity.empty()) {
      if (auto bound = store::SetUserCloudIdentity(*st, user->Username, username); !bound) {
        logging::ErrorLogger.Printf("Failed to record the cloud name of user {}: {}", user->Username, bound.error());
      }
    }
    // Under the account's own name: the sign-in may have named it by e-mail.
    storeNewHash(*st, user->Username, password);
  }

  const std::string newEmail(platform::TrimSpace(email));
  if (takesNewEmail(newEmail, *user)) {
    const std::string before = std::exchange(user->Email, newEmail);
    if (auto updated = store::UpdateUser(*st, *user); !updated) {
      logging::ErrorLogger.Printf("Failed to sync profile fields on login for user {}: {}", user->Username,
                                  updated.error());
      user->Email = before;  // the answer shows what is stored
    } else if (auto reread = store::GetUser(*st, user->Username)) {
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
