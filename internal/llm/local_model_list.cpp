#include "llm/local_model_list.h"

#include <yaml-cpp/yaml.h>

#include "platform/file.h"

namespace llm {

namespace {

template <class T>
void readKey(const YAML::Node& entry, const char* key, T& out) {
  const YAML::Node value = entry[key];
  if (value && !value.IsNull()) out = value.as<T>();
}

}  // namespace

platform::Result<std::vector<LocalModelConfig>> LoadLocalModels(const std::string& path) {
  auto text = platform::ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());

  std::vector<LocalModelConfig> models;
  try {
    YAML::Node doc = YAML::Load(*text);
    if (!doc || doc.IsNull()) return models;
    if (!doc.IsSequence()) return platform::Fail("yaml: the local model file is not a list of models");
    for (const auto& entry : doc) {
      if (entry.IsNull()) {
        models.emplace_back();
        continue;
      }
      if (!entry.IsMap()) return platform::Fail("yaml: line {}: a model entry is not a mapping", entry.Mark().line + 1);
      LocalModelConfig m;
      readKey(entry, "id", m.ID);
      readKey(entry, "provider", m.Provider);
      readKey(entry, "model", m.Model);
      readKey(entry, "endpoint", m.Endpoint);
      readKey(entry, "local", m.Local);
      readKey(entry, "strengths", m.Strengths);
      readKey(entry, "quality_tier", m.QualityTier);
      readKey(entry, "supports_code", m.SupportsCode);
      readKey(entry, "long_context", m.LongContext);
      readKey(entry, "free_input_tokens", m.FreeInputTokens);
      readKey(entry, "free_output_tokens", m.FreeOutputTokens);
      models.push_back(std::move(m));
    }
  } catch (const YAML::Exception& e) {
    return platform::Fail("yaml: {}", e.what());
  }
  return models;
}

}  // namespace llm
