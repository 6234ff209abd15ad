#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "cloud/client.h"
#include "api/cloud_handlers.h"
#include "cloud/key_sync.h"
#include "api/server.h"
#include "config/cloud.h"
#include "logging/logging.h"
#include "platform/json.h"
#include "platform/text.h"
#include "store/users.h"

namespace api {

namespace {
constexpr size_t kMaxLogBody = 65536;
}  // namespace

void handleForwardLog(Server& s, RequestContext& c) {
  const std::string user = GetUserIDFromContext(c);
  if (user.empty()) return c.JSON(400, {{"error", "user not identified"}});
  auto body = c.Body();
  if (!body) return c.JSON(400, {{"error", "failed to read body"}});
  auto record = platform::ParseJSON(body->substr(0, kMaxLogBody), false);
  if (record.is_discarded() || !record.is_object()) return c.JSON(400, {{"error", "invalid JSON body"}});
  std::string message;
  if (auto it = record.find("error_message"); it != record.end() && it->is_string()) {
    message = std::string(platform::TrimSpace(it->get_ref<const std::string&>()));
  }
  if (message.empty()) return c.JSON(400, {{"error", "error_message is required"}});

  auto key = cloud::cloudKeyForRequest(s.cloudServices, sentCloudCredentials(c), user);
  if (!key) {
    logging::DebugLogger.Printf("[LOG-PROXY] skipped forward for user {}: {}", user, key.error());
    return c.JSON(200, {{"status", "dropped"}, {"reason", key.error().message()}});
  }

  std::string payload;
  try {
    payload = nlohmann::json{{"error_message", message}}.dump();
  } catch (const nlohmann::json::exception&) {
    return c.JSON(500, {{"error", "failed to encode cloud payload"}});
  }
  auto reply = cloud::callCloud(c.Context(), "POST", "/api/v1/logs",
                         {{"Content-Type", "application/json"}, {"X-API-Key", key->key}}, std::move(payload),
                         std::chrono::seconds(10));
  if (!reply) {
    logging::InfoLogger.Printf("[LOG-PROXY] forward failed for user {}: {}", user, reply.error());
    return c.JSON(502, {{"error", "cloud log service unreachable"}});
  }
  if (reply->status < 400) return c.JSON(200, {{"status", "forwarded"}});
  if (reply->status == 401 && s.Store) {
    (void)store::ClearUserCloudAPIKey(*s.Store, user);
    logging::InfoLogger.Printf("[LOG-PROXY] cleared stale cloud API key for user {}", user);
  }
  logging::InfoLogger.Printf("[LOG-PROXY] cloud returned {} for user {}: {}", reply->status, user, reply->body);
  c.JSON(reply->status, {{"error", fmt::format("cloud log service returned {}", reply->status)}});
}

}  // namespace api
