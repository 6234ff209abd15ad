#include "store/provider_names.h"

#include <algorithm>
#include <map>

#include "platform/text.h"
#include "store/catalogue_text.h"

namespace store {

namespace {
// Built before any other code of the package runs and only read afterwards.
const std::map<std::string, std::string, std::less<>> toolCallingProviderAliases = {
    {"gemini", "google"}, {"dashscope", "alibaba"}, {"moonshot", "moonshotai"},
    {"zai", "z-ai"},      {"z.ai", "z-ai"},         {"zhipu", "z-ai"},
};

const std::map<std::string, std::vector<std::string>, std::less<>> canonicalSpellings = {
    {"z-ai", {"z-ai", "zai", "z.ai", "zhipu"}},
    {"google", {"google", "gemini"}},
    {"alibaba", {"alibaba", "dashscope"}},
    {"moonshotai", {"moonshotai", "moonshot"}},
};
}  // namespace

std::string normalizeToolCallingProvider(std::string_view provider) {
  std::string name = platform::LowerASCII(platform::TrimSpace(provider));
  if (auto it = toolCallingProviderAliases.find(name); it != toolCallingProviderAliases.end()) return it->second;
  return name;
}

std::vector<std::string> toolCallingProviderVariants(std::string_view provider) {
  std::string canonical = normalizeToolCallingProvider(provider);
  if (canonical.empty()) return {};
  if (auto it = canonicalSpellings.find(canonical); it != canonicalSpellings.end()) return it->second;
  return {canonical};
}

std::vector<std::string> providerLookupVariants(std::string_view provider) {
  std::vector<std::string> out;
  for (const auto& v : toolCallingProviderVariants(provider)) {
    std::string s = platform::LowerASCII(platform::TrimSpace(v));
    if (s.empty() || std::find(out.begin(), out.end(), s) != out.end()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> buildToolCallingModelCandidates(std::string_view provider, std::string_view model_id) {
  std::string canonical = normalizeToolCallingProvider(provider);
  std::string_view id = platform::TrimSpace(model_id);
  if (id.empty()) return {};
  std::vector<std::string> raw{std::string(id)};
  if (auto slash = id.find('/'); slash != std::string_view::npos) {
    if (slash + 1 < id.size()) raw.emplace_back(id.substr(slash + 1));
  } else if (!canonical.empty()) {
    raw.push_back(canonical + "/" + std::string(id));
  }
  std::vector<std::string> out;
  for (const auto& c : raw) {
    std::string_view t = platform::TrimSpace(c);
    if (t.empty()) continue;
    bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& o) { return platform::EqualFoldASCII(o, t); });
    if (!seen) out.emplace_back(t);
  }
  return out;
}

}  // namespace store
