// Reveal and regenerate of the signed-in user's router key, behind the key
// check, a second password check and the per-user and per-address limiter.

#include <chrono>

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/http.h"
#include "api/handlers_accounts.h"
#include "api/passwords.h"
#include "api/server.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "store/users.h"

namespace api {

namespace {

void noStoreHeaders(RequestContext& c) {
  c.SetHeader("Cache-Control", "no-store");
  c.SetHeader("Pragma", "no-cache");
}

// The account after the limiter and the password check, or nothing after answering.
std::optional<store::User> passwordConfirmed(Server& s, RequestContext& c) {
  auto user = GetUserFromContext(c);
  if (!user) {
    answerError(c, 401, "Authentication required");
    return std::nullopt;
  }
  // Counted before the body is read, so wrong and missing passwords use it up too.
  if (auto [allowed, wait] = s.apiKeyLimiter.allow(user->Username, c.ClientIP()); !allowed) {
    c.JSON(429, {{"error", "Rate limit exceeded"},
                 {"retry_after_seconds", std::chrono::duration_cast<std::chrono::seconds>(wait).count()}});
    return std::nullopt;
  }
  std::string password;
  if (!BodyBinder::Rules(c).Text({"password"}, password) || platform::TrimSpace(password).empty()) {
    answerError(c, 400, "password required");
    return std::nullopt;
  }
  if (!verifyPassword(user->PasswordHash, password)) {
    answerError(c, 401, "incorrect password");
    return std::nullopt;
  }
  return user;
}

void audit(RequestContext& c, std::string_view action, const store::User& u) {
  logging::InfoLogger.Printf("[AUDIT] API key {} for user {} from IP {} at {}", action, u.Username, c.ClientIP(),
                             platform::FormatRFC3339UTC(platform::Now()));
}

}  // namespace

void handleRevealProfileAPIKey(Server& s, RequestContext& c) {
  auto user = passwordConfirmed(s, c);
  if (!user) return;
  auto* st = storeOr500(s, c);
  if (!st) return;
  auto info = store::GetUserAPIKeyInfo(*st, user->Username);
  if (!info) return answerError(c, 500, "failed to retrieve api key");
  if (info->APIKey.empty()) return answerError(c, 404, "no api key exists for this user");
  audit(c, "revealed", *user);
  noStoreHeaders(c);
  c.JSON(200, {{"api_key", info->APIKey}, {"warning", "Store this key securely. It will not be shown again in full."}});
}

void handleRegenerateProfileAPIKey(Server& s, RequestContext& c) {
  auto user = passwordConfirmed(s, c);
  if (!user) return;
  auto* st = storeOr500(s, c);
  if (!st) return;
  auto key = store::GenerateAPIKey();
  if (!key) return answerError(c, 500, "failed to generate api key");
  if (!store::SetUserAPIKey(*st, user->Username, *key)) return answerError(c, 500, "failed to rotate api key");
  audit(c, "regenerated", *user);
  noStoreHeaders(c);
  c.JSON(200, {{"api_key", *key}, {"warning", "Your previous API key has been invalidated."}});
}

}  // namespace api
