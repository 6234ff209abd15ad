// Router API keys under the account path: store a chosen key, read it, rotate it.
// The access mark makes the named user the caller, so the account always exists
// here and the set and rotate routes create none.

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "api/handlers_accounts.h"
#include "api/passwords.h"
#include "api/server.h"
#include "logging/logging.h"
#include "store/users.h"

namespace api {

namespace {

// First and last 4 of a long key, first and last 2 of a short one, stars between.
std::string maskKey(std::string_view key) {
  const size_t n = key.size();
  if (n > 8) return std::string(key.substr(0, 4)) + std::string(n - 8, '*') + std::string(key.substr(n - 4));
  if (n >= 5) return std::string(key.substr(0, 2)) + std::string(n - 4, '*') + std::string(key.substr(n - 2));
  return "****";
}

// A key the key check can read back: it trims what it receives, so a key with
// white space (or of blanks) would lock its owner out for good.
bool presentableKey(std::string_view key) {
  constexpr size_t kMinChars = 16;
  if (key.size() < kMinChars) return false;
  for (unsigned char ch : key) {
    if (ch < 0x21 || ch > 0x7E) return false;
  }
  return true;
}

// True when another account than `username` holds the key, expired or not.
bool heldByAnother(store::Store& st, std::string_view username, std::string_view key) {
  auto owner = store::GetUserByAPIKeyAcceptingExpired(st, key);
  return owner && owner->Username != username;
}

// The path's user name and the store, or nothing after answering.
store::Store* namedUserStore(Server& s, RequestContext& c, std::string& id) {
  id = c.Param("id");
  if (id.empty()) {
    answerError(c, 400, "user_id required");
    return nullptr;
  }
  return storeOr500(s, c);
}

}  // namespace

void handleSetUserAPIKey(Server& s, RequestContext& c) {
  std::string id;
  auto* st = namedUserStore(s, c, id);
  if (!st) return;
  std::string key;
  if (!BodyBinder::Rules(c).Text({"api_key", kRequired}, key)) {
    return answerError(c, 400, "api_key required in request body");
  }
  if (!presentableKey(key)) {
    return answerError(c, 400, "api_key must be at least 16 printable ASCII characters without spaces");
  }
  // Two accounts sharing a key would let the key check act for either one.
  if (heldByAnother(*st, id, key)) return answerError(c, 409, "api key already in use");
  if (auto stored = store::SetUserAPIKey(*st, id, key); !stored) {
    logging::ErrorLogger.Printf("Failed to set API key for user {}: {}", id, stored.error());
    return answerError(c, 500, "failed to set API key");
  }
  logging::InfoLogger.Printf("API key set successfully for user {}", id);
  c.JSON(200, {{"status", "success"}, {"message", "API key stored securely"}});
}

void handleGetUserAPIKey(Server& s, RequestContext& c) {
  std::string id;
  auto* st = namedUserStore(s, c, id);
  if (!st) return;
  auto info = store::GetUserAPIKeyInfo(*st, id);
  if (!info) {
    logging::ErrorLogger.Printf("Failed to get API key for user {}: {}", id, info.error());
    return answerError(c, 500, "failed to retrieve API key");
  }
  if (info->APIKey.empty()) return answerError(c, 404, "API key not set for this user");
  nlohmann::json reply = {{"api_key", info->APIKey}, {"is_expired", info->IsExpired}, {"days_left", info->DaysLeft}};
  if (info->ExpiresAt) reply["expires_at"] = platform::FormatRFC3339UTC(*info->ExpiresAt);
  c.JSON(200, reply);
}

void handleRotateUserAPIKey(Server& s, RequestContext& c) {
  std::string id;
  auto* st = namedUserStore(s, c, id);
  if (!st) return;
  auto key = generateToken();
  auto stored = key ? store::SetUserAPIKey(*st, id, *key) : platform::Result<void>(std::unexpected(key.error()));
  if (!stored) {
    logging::ErrorLogger.Printf("Failed to rotate API key for user {}: {}", id, stored.error());
    return answerError(c, 500, "failed to rotate api key");
  }
  c.JSON(200, {{"api_key", *key},
               {"api_key_masked", maskKey(*key)},
               {"api_key_last4", key->size() >= 4 ? key->substr(key->size() - 4) : std::string()},
               {"expires_at", platform::FormatRFC3339UTC(store::AddCalendarMonth(platform::Now()))},
               {"days_left", 30},
               {"message", "api key rotated successfully - valid for 1 month"}});
}

}  // namespace api
