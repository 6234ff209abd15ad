#include "api/handlers_keys.h"

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/bind_body.h"
#include "api/provider_refresh.h"
#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/validate.h"
#include "platform/text.h"
#include "store/users.h"

namespace api {

using nlohmann::json;

namespace {

void fail(RequestContext& c, int status, std::string_view text) { c.JSON(status, json{{"error", text}}); }

std::string bodyText(RequestContext& c) {
  auto body = c.Body();
  return body ? std::string(*body) : std::string();
}

}  // namespace

void handleListKeys(Server& s, RequestContext& c) {
  if (!s.keys) {
    c.JSON(200, json{{"providers", json::array()}});
    return;
  }
  const std::string user = GetUserIDFromContext(c);
  if (user.empty()) return fail(c, 401, "Authentication required");
  c.JSON(200, json{{"providers", s.keys->ListUserProviders(user)}});
}

void handleAddKey(Server& s, RequestContext& c) {
  if (!s.keys) return fail(c, 500, "keystore not initialized");
  std::string provider, key;
  BodyBinder bind(bodyText(c), "AddKeyRequest");
  bind.Text("provider", "Provider", provider, true).Text("api_key", "APIKey", key, true);
  if (auto ok = bind.Result(); !ok) return fail(c, 400, ok.error().message());
  const std::string user = GetUserIDFromContext(c);
  if (user.empty()) return fail(c, 401, "Authentication required");
  if (!s.keys->SetUserKey(user, provider, key)) return fail(c, 500, "failed to store user key");
  c.JSON(200, json{{"message", "API key added successfully"}});
}

void handleDeleteKey(Server& s, RequestContext& c) {
  if (!s.keys) return fail(c, 500, "keystore not initialized");
  const std::string user = GetUserIDFromContext(c);
  if (user.empty()) return fail(c, 401, "Authentication required");
  if (!s.keys->DeleteUserKey(user, c.Param("provider"))) return fail(c, 500, "failed to delete user key");
  c.JSON(200, json{{"message", "API key deleted successfully"}});
}

void handleValidateProvider(Server& s, RequestContext& c) {
  std::string provider, key;
  BodyBinder bind(bodyText(c), "validateProviderRequest");
  bind.Text("provider", "Provider", provider).Text("api_key", "APIKey", key);
  if (!bind.Result()) return fail(c, 400, "invalid request");
  provider = platform::LowerASCII(platform::TrimSpace(provider));
  key = std::string(platform::TrimSpace(key));
  if (provider.empty() || key.empty()) return fail(c, 400, "provider and api_key are required");

  llm::ValidateOptions options;
  if (s.llm) options.base_urls = s.llm->BaseURLOverrides();
  llm::Validation v = llm::ValidateProvider(provider, key, options);
  if (v.error) {
    c.JSON(200, json{{"is_valid", false}, {"error_message", v.error->message()}});
    return;
  }
  if (v.result.IsValid && s.Store) {
    refreshProviderModelsAfterValidation(s, provider, key, std::move(v.result.ResponseBody));
  }
  c.JSON(200, json(v.result));
}

void handleProviderModelsUpdate(Server& s, RequestContext& c) {
  if (!s.Store || !s.keys) return fail(c, 500, "store or keystore not initialized");
  std::string user;
  std::vector<std::string> providers;
  BodyBinder bind(bodyText(c), "providerModelsUpdateRequest");
  bind.Text("user_id", "UserID", user).TextList("providers", "Providers", providers);
  if (!bind.Result()) return fail(c, 400, "invalid request");
  if (platform::TrimSpace(user).empty()) return fail(c, 400, "user_id required");
  if (!RequireCaller(c, user)) return;
  if (!store::GetUser(*s.Store, user)) return fail(c, 404, "user not found");

  providers = normalizeProviders(providers);
  if (providers.empty()) providers = defaultRefreshProviders();
  auto [limit, cancel] = platform::Context::WithTimeout(c.Context(), std::chrono::seconds(45));
  auto resp = updateProviderModels(ProviderRefreshDeps::From(s), limit, user, providers);
  cancel();
  c.JSON(200, json(resp));
}

}  // namespace api
