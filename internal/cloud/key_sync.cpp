/*
 * Finds the cloud API key that a user's requests need. A stored key that is non-blank after
 * trimming wins. Otherwise the sent session token and password are trimmed and checked as UTF-8,
 * then go to the account service's api-key endpoint. The returned key is trimmed, stored for the
 * user and handed back marked as not from the store. cloudKeyForRequest checks the cloud address
 * first, so without one not even the stored key is read.
 */
#include "cloud/key_sync.h"

#include <nlohmann/json.hpp>

#include "cloud/client.h"
#include "config/cloud.h"
#include "logging/logging.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "store/users.h"

namespace cloud {

using platform::Fail;
using platform::Result;

Result<std::string> fetchCloudAPIKeyWithJWT(std::string_view token, std::string_view password) {
  token = platform::TrimSpace(token);
  if (token.empty()) return Fail("cloud jwt is required");
  if (platform::TrimSpace(password).empty()) return Fail("password is required");
  // The password goes into the body as given; only the blank test above trims it.
  std::string body = nlohmann::json{{"password", std::string(password)}}.dump();
  // Not tied to the caller: a key the service hands out is worth keeping.
  auto reply = callCloud(platform::Context::Background(), "POST", "/api/v1/profile/api-key",
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(token)}},
                         std::move(body), std::chrono::seconds(15));
  if (!reply) return Fail(reply.error());
  if (reply->status != 200) return Fail("cloud api key fetch failed: {}", reply->body);
  auto j = platform::ParseJSON(reply->body, false);
  // A null reply, or an object without api_key, yields an empty key, which fails below as an empty
  // response rather than as a decode error.
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return Fail("failed to decode cloud api key response");
  std::string key;
  if (j.is_object() && j.contains("api_key")) {
    if (!j["api_key"].is_string() && !j["api_key"].is_null()) return Fail("failed to decode cloud api key response");
    if (j["api_key"].is_string()) key = j["api_key"].get<std::string>();
  }
  if (key.empty()) return Fail("cloud api key response empty");
  return key;
}

Result<LoadedCloudKey> ensureCloudAPIKeyLoaded(Services& s, const SentCredentials& sent, std::string_view user) {
  if (!s.Store) return Fail("store not initialized");
  // A failed or blank lookup falls through to the fetch instead of failing the request.
  if (auto stored = store::GetUserCloudAPIKey(*s.Store, user); stored) {
    auto key = platform::TrimSpace(*stored);
    if (!key.empty()) return LoadedCloudKey{std::string(key), true};
  }
  std::string token(platform::TrimSpace(sent.jwt));
  std::string password(platform::TrimSpace(sent.password));
  if (token.empty() || password.empty()) {
    return Fail("cloud api key not synced; provide X-Cloud-JWT and X-Cloud-Password to sync once");
  }
  // Both travel on as JSON and HTTP text, which carry UTF-8 only.
  if (!platform::IsValidUTF8(token) || !platform::IsValidUTF8(password)) {
    return Fail("X-Cloud-JWT and X-Cloud-Password must be UTF-8 text");
  }
  auto fetched = fetchCloudAPIKeyWithJWT(token, password);
  if (!fetched) return Fail(fetched.error());
  std::string key(platform::TrimSpace(*fetched));
  if (key.empty()) return Fail("cloud api key response empty");
  // A fetched key that cannot be stored fails the request, even though the service has already
  // handed it out.
  if (auto r = store::SetUserCloudAPIKey(*s.Store, user, key); !r) return Fail(r.error());
  logging::InfoLogger.Printf("[CLOUD-KEY] synced cloud API key on-demand for user {}", user);
  return LoadedCloudKey{std::move(key), false};
}

Result<LoadedCloudKey> cloudKeyForRequest(Services& s, const SentCredentials& sent, std::string_view user) {
  // Checked before the store is touched, so a missing address fails even for a user whose key is
  // already stored.
  if (auto base = config::CloudAPIBase(); !base) return Fail(base.error());
  return ensureCloudAPIKeyLoaded(s, sent, user);
}

}  // namespace cloud
