#include "api/handlers_local_models.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "chat/forwarders.h"
#include "api/server.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "store/custom_models.h"
#include "store/local_models.h"

namespace api {

using nlohmann::json;

namespace {


// A list as the replies give it: null when there is nothing.
template <class T>
json listOrNull(const std::vector<T>& rows) {
  return rows.empty() ? json(nullptr) : json(rows);
}

// AddLocalModelRequest, the body of the add and the update route.
platform::Result<store::UserLocalModel> bindLocalModel(RequestContext& c) {
  store::UserLocalModel m;
  auto bind = BodyBinder::Decoder(c, "AddLocalModelRequest");
  bind.Text({"model_id", kRequired}, m.ModelID)
      .Text({"provider", kRequired}, m.Provider)
      .Text({"model_name", kRequired}, m.ModelName)
      .Text({"endpoint", kRequired}, m.Endpoint)
      .Text({"quality_tier"}, m.QualityTier)
      .Bool({"supports_code"}, m.SupportsCode)
      .Bool({"long_context"}, m.LongContext);
  if (auto ok = bind.Result(); !ok) return platform::Fail(ok.error());
  return m;
}

struct customEndpointFields {
  std::string providerType, baseURL, modelName, apiKey, modelID;
  double inputCost = 0, outputCost = 0;
  int64_t latencyMs = 0;
};

// Binds the body, then checks the provider type and the base URL; the 400 text on failure.
platform::Result<customEndpointFields> bindEndpoint(RequestContext& c, const char* record, bool validation) {
  customEndpointFields f;
  auto bind = BodyBinder::Decoder(c, record);
  bind.Text({"provider_type"}, f.providerType)
      .Text({"base_url"}, f.baseURL)
      .Text({"model_name"}, f.modelName)
      .Text({"api_key"}, f.apiKey);
  if (validation) {
    bind.Text({"model_id"}, f.modelID);
  } else {
    bind.Number({"input_cost_per_1m"}, f.inputCost)
        .Number({"output_cost_per_1m"}, f.outputCost)
        .Int({"last_validated_latency_ms"}, f.latencyMs);
  }
  if (!bind.Result()) return platform::Fail("invalid request");
  f.providerType = platform::LowerASCII(platform::TrimSpace(f.providerType));
  if (f.providerType != "openai" && f.providerType != "ollama") {
    return platform::Fail("provider_type must be openai or ollama");
  }
  f.baseURL = std::string(platform::TrimSpace(f.baseURL));
  if (f.baseURL.empty()) return platform::Fail("base_url is required");
  if (!chat::isValidBaseURL(f.baseURL)) return platform::Fail("base_url must be a valid http(s) URL");
  f.apiKey = std::string(platform::TrimSpace(f.apiKey));
  return f;
}

// The add and update checks after the shared ones, and the record they write.
platform::Result<store::UserCustomModelWithKey> customRecord(RequestContext& c, std::string userID,
                                                             std::string modelID) {
  auto f = bindEndpoint(c, "CustomModelRequest", false);
  if (!f) return platform::Fail(f.error());
  f->modelName = std::string(platform::TrimSpace(f->modelName));
  if (f->modelName.empty()) return platform::Fail("model_name is required");
  if (f->inputCost < 0 || f->outputCost < 0) return platform::Fail("costs must be >= 0");
  store::UserCustomModelWithKey m;
  m.UserID = std::move(userID);
  m.ModelID = std::move(modelID);
  m.ProviderType = f->providerType;
  m.BaseURL = f->baseURL;
  m.ModelName = f->modelName;
  m.APIKey = f->apiKey;
  m.InputCostPer1M = f->inputCost;
  m.OutputCostPer1M = f->outputCost;
  m.LastValidatedLatencyMs = f->latencyMs;
  if (f->latencyMs > 0) m.LastValidatedAt = platform::Now();
  return m;
}

}  // namespace

void handleListLocalModels(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  auto rows = store::GetUserLocalModels(*s.Store, c.Param("id"));
  if (!rows) return answerError(c, 500, "failed to retrieve local models");
  c.JSON(200, json{{"models", listOrNull(*rows)}});
}

void handleAddLocalModel(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  auto m = bindLocalModel(c);
  if (!m) return answerError(c, 400, m.error().message());
  m->UserID = c.Param("id");
  if (auto added = store::AddUserLocalModel(*s.Store, *m); !added) {
    if (added.error().Is(platform::code::kConflict)) return answerError(c, 409, "local model already exists");
    return answerError(c, 500, "failed to add local model");
  }
  // The reply describes the stored row, with its id and creation time.
  if (auto rows = store::GetUserLocalModels(*s.Store, m->UserID)) {
    for (const auto& row : *rows) {
      if (row.ModelID == m->ModelID) *m = row;
    }
  }
  c.JSON(201, json{{"message", "local model added successfully"}, {"model", *m}});
}

void handleUpdateLocalModel(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  auto m = bindLocalModel(c);
  if (!m) return answerError(c, 400, m.error().message());
  m->UserID = c.Param("id");
  m->ModelID = c.Param("model_id");
  auto updated = store::UpdateUserLocalModel(*s.Store, *m);
  if (!updated) return answerError(c, 500, "failed to update local model");
  if (*updated == 0) return answerError(c, 404, "local model not found");
  c.JSON(200, json{{"message", "local model updated successfully"}});
}

void handleDeleteLocalModel(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  auto deleted = store::DeleteUserLocalModel(*s.Store, c.Param("id"), c.Param("model_id"));
  if (!deleted) return answerError(c, 500, "failed to delete local model");
  if (*deleted == 0) return answerError(c, 404, "local model not found");
  c.JSON(200, json{{"message", "local model deleted successfully"}});
}

void handleListCustomModels(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  auto rows = store::GetUserCustomModels(*s.Store, c.Param("id"));
  if (!rows) return answerError(c, 500, "failed to retrieve custom models");
  c.JSON(200, json{{"models", listOrNull(*rows)}});
}

void handleAddCustomModel(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  const std::string user = c.Param("id");
  auto m = customRecord(c, user, store::GenerateCustomModelID());
  if (!m) return answerError(c, 400, m.error().message());
  if (!store::AddUserCustomModel(*s.Store, *m)) return answerError(c, 500, "failed to save custom model");
  auto saved = store::GetUserCustomModel(*s.Store, user, m->ModelID);
  if (!saved) return answerError(c, 500, "failed to fetch saved model");
  c.JSON(200, json{{"model", *saved}});
}

void handleUpdateCustomModel(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  const std::string user = c.Param("id");
  const std::string modelID(platform::TrimSpace(c.Param("model_id")));
  if (modelID.empty()) return answerError(c, 400, "model_id is required");
  auto m = customRecord(c, user, modelID);
  if (!m) return answerError(c, 400, m.error().message());
  auto updated = store::UpdateUserCustomModel(*s.Store, *m);
  if (!updated) return answerError(c, 500, "failed to update custom model");
  if (*updated == 0) return answerError(c, 404, "custom model not found");
  auto saved = store::GetUserCustomModel(*s.Store, user, modelID);
  if (!saved) return answerError(c, 500, "failed to fetch updated model");
  c.JSON(200, json{{"model", *saved}});
}

void handleDeleteCustomModel(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  const std::string modelID(platform::TrimSpace(c.Param("model_id")));
  if (modelID.empty()) return answerError(c, 400, "model_id is required");
  if (!store::DeleteUserCustomModel(*s.Store, c.Param("id"), modelID)) {
    return answerError(c, 500, "failed to delete custom model");
  }
  c.JSON(200, json{{"message", "custom model deleted"}});
}

void handleValidateCustomModel(Server& s, RequestContext& c) {
  auto f = bindEndpoint(c, "CustomModelValidationRequest", true);
  if (!f) return answerError(c, 400, f.error().message());
  const auto started = std::chrono::steady_clock::now();
  chat::forwardResult probe = chat::validateCustomModelEndpoint(f->baseURL, f->apiKey);
  const int64_t latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (!probe.ok()) {
    c.JSON(200, json{{"is_valid", false},
                     {"error_message", probe.error},
                     {"latency_ms", latency},
                     {"status_code", probe.status}});
    return;
  }
  const std::string modelID(platform::TrimSpace(f->modelID));
  if (!modelID.empty() && s.Store) {
    (void)store::UpdateCustomModelValidation(*s.Store, c.Param("id"), modelID, latency);
  }
  c.JSON(200, json{{"is_valid", true}, {"latency_ms", latency}, {"status_code", probe.status}});
}

}  // namespace api
