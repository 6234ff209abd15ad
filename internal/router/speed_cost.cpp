#include "router/speed_cost.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "router/text.h"

namespace router {
namespace {

platform::Result<std::string> readWhole(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    const int err = errno;
    std::string message = fmt::format("open {}: {}", path, std::strerror(err));
    if (err == ENOENT) return platform::Fail(platform::NotFound(std::move(message)));
    return platform::Fail(platform::Error(std::move(message)));
  }
  std::string data;
  char buf[16384];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
  if (std::ferror(f.get())) return platform::Fail("read {}: {}", path, std::strerror(errno));
  return data;
}

platform::Result<std::string> textMember(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return platform::Fail("cannot decode {:?}: {} is not a text", key, it->dump());
  return it->get<std::string>();
}

double numberMember(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? 0 : parseFloatOrNA(*it);
}

}  // namespace

platform::Result<std::vector<ModelSpeedCost>> LoadModelSpeedCost(const std::string& path) {
  auto data = readWhole(path);
  if (!data) return std::unexpected(data.error());

  nlohmann::json doc;
  try {
    doc = platform::ParseJSON(*data);
  } catch (const nlohmann::json::exception& e) {
    return platform::Fail("{}", e.what());
  }
  if (!doc.is_array()) return platform::Fail("cannot decode speed and cost list: not a JSON array");

  std::vector<ModelSpeedCost> out;
  out.reserve(doc.size());
  for (const auto& item : doc) {
    ModelSpeedCost r;
    if (item.is_null()) {
      out.push_back(std::move(r));
      continue;
    }
    if (!item.is_object()) return platform::Fail("cannot decode speed and cost record: {}", item.dump());
    auto provider = textMember(item, "provider");
    if (!provider) return std::unexpected(provider.error());
    auto modelID = textMember(item, "model_id");
    if (!modelID) return std::unexpected(modelID.error());
    r.Provider = std::move(*provider);
    r.ModelID = std::move(*modelID);
    r.CachedInputCostPer1M = numberMember(item, "cached_input_cost_per_1m");
    r.InputCostPer1M = numberMember(item, "input_cost_per_1m");
    r.OutputCostPer1M = numberMember(item, "output_cost_per_1m");
    r.MaxContextTokens = numberMember(item, "max_context_tokens");
    r.MedianOutputTokensPerSecond = numberMember(item, "median_output_tokens_per_second");
    r.MedianTimeToFirstTokenSeconds = numberMember(item, "median_time_to_first_token_seconds");
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<ModelSpeedCost> FindModelSpeedCost(const std::vector<ModelSpeedCost>& list,
                                                 const std::string& provider, const std::string& modelID) {
  for (const auto& r : list) {
    if (equalFold(r.Provider, provider) && equalFold(r.ModelID, modelID)) return r;
  }
  return std::nullopt;
}

double parseFloatOrNA(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return 0;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "NA" || text == "na") return 0;
  return leadingDecimal(text, /*whole=*/false).value_or(0);
}

}  // namespace router
