#include "store/catalogue_indexes.h"

#include <array>
#include <string_view>

namespace store {

platform::Result<void> ensureCatalogueLookupIndexes(Conn& c) {
  static constexpr std::array<std::string_view, 9> kIndexes = {
      "CREATE INDEX IF NOT EXISTS idx_models_provider_model_nocase "
      "ON models (provider COLLATE NOCASE, model_id COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS idx_models_model_id_nocase ON models (model_id COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS idx_artificial_analysis_slug_nocase "
      "ON artificial_analysis_models (slug COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS idx_artificial_analysis_aa_id_nocase "
      "ON artificial_analysis_models (aa_id COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS idx_provider_models_provider_nocase "
      "ON provider_models (provider COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS idx_openrouter_caps_canonical_slug "
      "ON openrouter_model_capabilities (canonical_slug)",
      "CREATE INDEX IF NOT EXISTS idx_tool_calling_models_provider_model_nocase "
      "ON tool_calling_models (provider, model_id COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS idx_ollama_variant_tags_model_nocase "
      "ON ollama_model_variant_tags (model_id COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS idx_ollama_families_slug_nocase "
      "ON ollama_model_families (family_slug COLLATE NOCASE)",
  };
  for (auto sql : kIndexes) {
    if (auto r = c.ExecScript(sql); !r) return platform::FailWrap(r.error(), "failed to create catalogue index");
  }
  return {};
}

}  // namespace store
