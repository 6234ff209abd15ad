#include "llm/local_model_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <yaml-cpp/yaml.h>

namespace llm {

namespace {

template <class T>
void readKey(const YAML::Node& entry, const char* key, T& out) {
  const YAML::Node value = entry[key];
  if (value && !value.IsNull()) out = value.as<T>();
}

}  // namespace

platform::Result<std::vector<LocalModelConfig>> LoadLocalModels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::Fail("open {}: {}", path, std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return platform::Fail("read {}: {}", path, std::strerror(errno));

  std::vector<LocalModelConfig> models;
  try {
    YAML::Node doc = YAML::Load(text.str());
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
