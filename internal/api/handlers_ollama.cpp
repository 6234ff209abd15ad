#include "api/handlers_ollama.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "chat/forwarders_internal.h"
#include "api/server.h"
#include "llm/llamacpp.h"
#include "llm/ollama.h"
#include "store/local_models.h"
#include "store/local_quality.h"

namespace api {

using nlohmann::json;

namespace {

void failDetail(RequestContext& c, int status, std::string_view text, std::string_view detail) {
  c.JSON(status, json{{"error", text}, {"detail", detail}});
}

}  // namespace

void handleGetOllamaModels(Server&, RequestContext& c) {
  auto ollama = llm::GetOllamaModels(c.Context());
  auto llama = llm::GetLlamaCppModels(c.Context());
  json models = json::array();
  if (ollama) {
    for (const auto& m : *ollama) models.push_back(m);
  }
  if (llama) {
    for (const auto& m : *llama) models.push_back(m);
  }
  const size_t ollamaCount = ollama ? ollama->size() : 0;
  const size_t llamaCount = llama ? llama->size() : 0;
  json reply = {{"models", models},
                {"count", ollamaCount + llamaCount},
                {"ollama_count", ollamaCount},
                {"llama_cpp_count", llamaCount},
                {"local_model_count", ollamaCount + llamaCount}};
  if (!ollama && !llama) {
    reply["status"] = "unavailable";
    reply["warning"] = "no local runtime models detected";
    reply["ollama_error"] = ollama.error().message();
    reply["llama_cpp_error"] = llama.error().message();
  }
  c.JSON(200, reply);
}

void handleGetOllamaModelInfo(Server&, RequestContext& c) {
  auto info = llm::GetOllamaModelInfo(c.Context(), c.Param("name"));
  if (!info) return failDetail(c, 500, "failed to get model info", info.error().message());
  c.JSON(200, json(*info));
}

void handleCheckOllamaStatus(Server&, RequestContext& c) {
  const bool ollama = llm::CheckOllamaAvailable(c.Context());
  auto llama = llm::GetLlamaCppModels(c.Context());
  c.JSON(200, json{{"ollama_installed", ollama},
                   {"llama_cpp_available", llama.has_value()},
                   {"llama_cpp_count", llama ? llama->size() : 0},
                   {"status", ollama || llama ? "available" : "unavailable"}});
}

void handleOllamaGenerate(Server&, RequestContext& c) {
  auto bind = BodyBinder::Decoder(c, "map[string]interface {}");
  if (!bind) return abortBind(c, bind);
  json body = bind.Object();
  auto model = body.find("model");
  if (model == body.end() || !model->is_string() || model->get_ref<const std::string&>().empty()) {
    return answerError(c, 400, "model is required");
  }
  body["stream"] = false;
  // The target is the configured local server, never an address from the request.
  std::string url = chat::forwarders::joinURL(chat::forwarders::ollamaBaseURL(), "/api/generate");
  if (chat::forwarders::unbuildableURL(url)) return answerError(c, 500, "failed to build request");
  llm::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body.dump();
  auto res = chat::forwarders::sharedClient().Do(c.Context(), req);
  if (!res) return failDetail(c, 502, "ollama unreachable", res.error().message());
  c.Data(res->status, "application/json", res->body);
}

void handleListLocalModelAliases(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  auto rows = store::ListLocalModelAliases(*s.Store);
  if (!rows) return failDetail(c, 500, "failed to list aliases", rows.error().message());
  c.JSON(200, json{{"aliases", rows->empty() ? json(nullptr) : json(*rows)}, {"count", rows->size()}});
}

void handleSaveLocalModelAlias(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  store::LocalModelAlias a;
  auto bind = BodyBinder::Decoder(c, "LocalModelAlias");
  bind.Text({"local_model_id"}, a.LocalModelID).Text({"canonical_model_id"}, a.CanonicalModelID).Text({"notes"}, a.Notes);
  if (!bind) return failDetail(c, 400, "invalid request body", bind.Failure());
  if (a.LocalModelID.empty() || a.CanonicalModelID.empty()) {
    return answerError(c, 400, "local_model_id and canonical_model_id are required");
  }
  if (auto saved = store::SaveLocalModelAlias(*s.Store, a); !saved) {
    return failDetail(c, 500, "failed to save alias", saved.error().message());
  }
  // The next quality derivation of this local model then borrows from the new alias.
  (void)store::DeleteLocalModelQuality(*s.Store, a.LocalModelID);
  c.JSON(200, json{{"status", "ok"}, {"local_model_id", a.LocalModelID}, {"canonical_model_id", a.CanonicalModelID}});
}

std::optional<int64_t> scanAliasID(std::string_view text) {
  long long n = 0;
  const std::string s(text);
  if (std::sscanf(s.c_str(), "%lld", &n) != 1) return std::nullopt;
  return static_cast<int64_t>(n);
}

void handleDeleteLocalModelAlias(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  auto id = scanAliasID(c.Param("id"));
  if (!id || *id <= 0) return answerError(c, 400, "invalid alias id");
  if (auto gone = store::DeleteLocalModelAlias(*s.Store, *id); !gone) return answerError(c, 404, gone.error().message());
  c.JSON(200, json{{"status", "deleted"}, {"id", *id}});
}

}  // namespace api
