#pragma once
// Helpers shared by the tests of the catalogue seed files shipped under data/.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/text.h"
#include "support/temp_dir.h"

namespace seedfiles {

inline std::filesystem::path Path(const std::string& name) {
  return testsupport::SourceDir() / "data" / name;
}

// The parsed file; a discarded value when it is missing or not JSON.
inline nlohmann::json Load(const std::string& name) {
  return nlohmann::json::parse(testsupport::ReadFile(Path(name)), nullptr, /*allow_exceptions=*/false);
}

// The canonical spellings of the cloud providers.
inline const std::set<std::string> kProviders = {"openai",  "anthropic", "google",     "openrouter",
                                                 "nvidia",  "groq",      "deepseek",   "mistral",
                                                 "moonshotai", "alibaba", "z-ai"};

// Creator slug to the provider the candidate pool files the model under.
inline std::string providerForCreator(const std::string& creatorSlug) {
  static const std::map<std::string, std::string> table = {
      {"xai", "xai"},         {"x-ai", "xai"},           {"x.ai", "xai"},
      {"zai", "z-ai"},        {"z-ai", "z-ai"},          {"z.ai", "z-ai"},
      {"zhipu", "z-ai"},      {"kimi", "moonshotai"},    {"moonshot", "moonshotai"},
      {"moonshot-ai", "moonshotai"}, {"gemini", "google"}, {"google-deepmind", "google"},
      {"dashscope", "alibaba"}};
  auto s = platform::LowerASCII(creatorSlug);
  auto it = table.find(s);
  return it == table.end() ? s : it->second;
}

}  // namespace seedfiles
