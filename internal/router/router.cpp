#include "router/router.h"

#include <filesystem>

#include "router/model_meta.h"
#include "router/text.h"

namespace router {
namespace {

constexpr const char* kLocalModelFile = "data/local_model_list.yaml";

template <class Pred>
std::optional<ModelMeta> findFirst(const std::vector<ModelMeta>& models, Pred pred) {
  for (const auto& m : models) {
    if (pred(m)) return m;
  }
  return std::nullopt;
}

}  // namespace

RuleBasedRouter::RuleBasedRouter(std::vector<ModelMeta> models, RouterConfig cfg)
    : models_(std::move(models)), cfg_(std::move(cfg)) {}

double RuleBasedRouter::MLCompositeScale() const { return cfg_.MLCompositeScale == 0 ? 10 : cfg_.MLCompositeScale; }

std::optional<ModelMeta> RuleBasedRouter::FindModelByProviderAndName(const std::string& provider,
                                                                     const std::string& name) const {
  return findFirst(models_,
                   [&](const ModelMeta& m) { return equalFold(m.Provider, provider) && equalFold(m.Model, name); });
}

std::optional<ModelMeta> RuleBasedRouter::ModelMetaByID(const std::string& id) const {
  return findFirst(models_, [&](const ModelMeta& m) { return equalFold(m.ID, id); });
}

platform::Result<void> RuleBasedRouter::LoadSpeedCostData(const std::string& path) {
  auto data = LoadModelSpeedCost(path);
  if (!data) return std::unexpected(data.error());
  speedCostData_ = std::move(*data);
  return {};
}

std::unique_ptr<RuleBasedRouter> NewRuleBasedRouter(const std::vector<llm::LLMConfig>& models, RouterConfig cfg) {
  std::vector<ModelMeta> metas;
  metas.reserve(models.size());
  for (const auto& c : models) metas.push_back(llmConfigToModelMeta(c));
  // A missing or unreadable local model file only means no local models.
  std::error_code ec;
  if (std::filesystem::exists(kLocalModelFile, ec)) {
    if (auto local = llm::LoadLocalModels(kLocalModelFile)) {
      for (const auto& e : *local) metas.push_back(localModelToMeta(e));
    }
  }
  return std::make_unique<RuleBasedRouter>(std::move(metas), std::move(cfg));
}

}  // namespace router
