#include "api/handlers_keys.h"

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/http.h"
#include "api/provider_refresh.h"
#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/validate.h"
#include "platform/text.h"
#include "store/users.h"

namespace api {

using nlohmann::json;

void handleListKeys(Server& s, RequestContext& c) {
  if (!s.keys) {
    c.JSON(200, json{{"providers", json::array()}});
    return;
  }
  const std::string user = GetUserIDFromContext(c);
  if (user.empty()) return answerError(c, 401, "Authentication required");
  c.JSON(200, json{{"providers", s.keys->ListUserProviders(user)}});
}

void handleAddKey(Server& s, RequestContext& c) {
  if (!s.keys) return answerError(c, 500, "keystore not initialized");
  std::string provider, key;
  auto bind = BodyBinder::Decoder(c, "AddKeyRequest");
  bind.Text({"provider", kRequired}, provider).Text({"api_key", kRequired}, key);
  if (!bind) return abortBind(c, bind);
  const std::string user = GetUserIDFromContext(c);
  if (user.empty()) return answerError(c, 401, "Authentication required");
  if (!s.keys->SetUserKey(user, provider, key)) return answerError(c, 500, "failed to store user key");
  c.JSON(200, json{{"message", "API key added successfully"}});
}

void handleDeleteKey(Server& s, RequestContext& c) {
  if (!s.keys) return answerError(c, 500, "keystore not initialized");
  const std::string user = GetUserIDFromContext(c);
  if (user.empty()) return answerError(c, 401, "Authentication required");
  if (!s.keys->DeleteUserKey(user, c.Param("provider"))) return answerError(c, 500, "failed to delete user key");
  c.JSON(200, json{{"message", "API key deleted successfully"}});
}

void handleValidateProvider(Server& s, RequestContext& c) {
  std::string provider, key;
  if (!BodyBinder::Decoder(c, "validateProviderRequest").Text({"provider"}, provider).Text({"api_key"}, key)) {
    return answerError(c, 400, "invalid request");
  }
  provider = platform::LowerASCII(platform::TrimSpace(provider));
  key = std::string(platform::TrimSpace(key));
  if (provider.empty() || key.empty()) return answerError(c, 400, "provider and api_key are required");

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
  if (!s.Store || !s.keys) return answerError(c, 500, "store or keystore not initialized");
  std::string user;
  std::vector<std::string> providers;
  if (!BodyBinder::Decoder(c, "providerModelsUpdateRequest").Text({"user_id"}, user).TextList({"providers"}, providers)) {
    return answerError(c, 400, "invalid request");
  }
  if (platform::TrimSpace(user).empty()) return answerError(c, 400, "user_id required");
  if (!RequireCaller(c, user)) return;
  if (!store::GetUser(*s.Store, user)) return answerError(c, 404, "user not found");

  providers = normalizeProviders(providers);
  if (providers.empty()) providers = defaultRefreshProviders();
  auto [limit, cancel] = platform::Context::WithTimeout(c.Context(), std::chrono::seconds(45));
  auto resp = updateProviderModels(ProviderRefreshDeps::From(s), limit, user, providers);
  cancel();
  c.JSON(200, json(resp));
}

}  // namespace api
