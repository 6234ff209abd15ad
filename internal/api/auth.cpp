#include "api/auth.h"

#include "platform/text.h"
#include "store/users.h"

namespace api {

std::pair<std::string, std::string> extractAPIKeyFromRequest(const RequestContext& c) {
  const std::string authHeader = c.Header("Authorization");
  std::string_view auth = platform::TrimSpace(authHeader);
  if (!auth.empty()) {
    auto blank = auth.find(' ');
    if (blank != std::string_view::npos) {
      std::string_view scheme = platform::TrimSpace(auth.substr(0, blank));
      std::string_view key = platform::TrimSpace(auth.substr(blank + 1));
      if (platform::EqualFoldASCII(scheme, "Bearer") && !key.empty()) return {std::string(key), {}};
    }
    return {{}, "Invalid Authorization header format. Expected 'Bearer <api_key>'"};
  }
  const std::string keyHeader = c.Header("X-API-Key");
  std::string_view key = platform::TrimSpace(keyHeader);
  if (!key.empty()) return {std::string(key), {}};
  return {{}, "Missing Authorization header or X-API-Key header"};
}

HandlerFunc AuthMiddleware(std::shared_ptr<store::Store> s) {
  return [s = std::move(s)](RequestContext& c) {
    auto [key, rejection] = extractAPIKeyFromRequest(c);
    if (!rejection.empty()) {
      c.AbortWithStatusJSON(401, {{"error", rejection}});
      return;
    }
    platform::Result<store::User> user = s ? store::GetUserByAPIKey(*s, key)
                                           : platform::Result<store::User>(platform::Fail("store not initialized"));
    if (user) {
      c.Set("user_id", user->Username);
      c.Set("user", std::move(*user));
      c.Next();
      return;
    }
    if (user.error().message().find("expired") != std::string::npos) {
      c.AbortWithStatusJSON(401, {{"error", "API key expired"},
                                  {"message", "Your API key has expired. Please rotate it from the dashboard."}});
      return;
    }
    c.AbortWithStatusJSON(401, {{"error", "Invalid API key"}});
  };
}

std::optional<store::User> GetUserFromContext(const RequestContext& c) {
  if (const auto* u = c.GetAs<store::User>("user")) return *u;
  return std::nullopt;
}

std::string GetUserIDFromContext(const RequestContext& c) {
  if (const auto* id = c.GetAs<std::string>("user_id")) return *id;
  return {};
}

void handleLogout(Server&, RequestContext& c) { c.JSON(200, {{"message", "logged out successfully"}}); }

}  // namespace api
