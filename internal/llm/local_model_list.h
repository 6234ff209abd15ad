#pragma once
// The local model file: a YAML list of locally served models that the router
// adds to its configured models.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace llm {

// One entry of the file; missing keys keep the zero value, unknown keys are ignored.
struct LocalModelConfig {
  std::string ID;  // "provider/model"
  std::string Provider;
  std::string Model;
  std::string Endpoint;
  bool Local = false;
  std::vector<std::string> Strengths;
  std::string QualityTier;
  bool SupportsCode = false;
  bool LongContext = false;
  int64_t FreeInputTokens = 0;
  int64_t FreeOutputTokens = 0;

  bool operator==(const LocalModelConfig&) const = default;
};

// The file's entries in file order. An empty file or a YAML null is an empty
// list; a read failure or anything but a list of mappings fails, with no partial list.
platform::Result<std::vector<LocalModelConfig>> LoadLocalModels(const std::string& path);

}  // namespace llm
