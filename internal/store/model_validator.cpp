#include "store/model_validator.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/text.h"

namespace store {
namespace {

using platform::LowerASCII;
using platform::TrimSpace;

std::string providerKey(std::string_view provider) { return LowerASCII(TrimSpace(provider)); }

// The leading name of a lower-case id, after any "vendor/" part and before the
// first "-", ".", ":" or "_": "claude-3-haiku" is of family "claude", "o1-pro" of "o1".
std::string_view family(std::string_view id) {
  if (auto slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
  return id.substr(0, id.find_first_of("-.:_"));
}

}  // namespace

Result<void> ModelValidator::LoadFromDB(Database& db) {
  Table fresh;
  {
    auto conn = db.Acquire();
    if (!conn) return platform::FailWrap(conn.error(), "failed to read provider_models from DB");
    auto st = conn->Query("SELECT provider, model_id FROM provider_models");
    if (!st) return platform::FailWrap(st.error(), "failed to read provider_models from DB");
    for (;;) {
      auto row = st->Next();
      if (!row) return platform::FailWrap(row.error(), "failed to iterate provider_models rows");
      if (!*row) break;
      for (int col : {0, 1}) {
        if (st->IsNull(col)) {
          return platform::FailWrap(
              platform::Errorf("sql: Scan error on column index {}, name \"{}\": converting NULL to string is unsupported",
                               col, st->ColumnName(col)),
              "failed to scan provider_models row");
        }
      }
      std::string key = providerKey(st->Text(0));
      std::string id = st->Text(1);
      if (key.empty() || id.empty()) continue;
      fresh[key].insert(std::string(TrimSpace(id)));
    }
  }
  std::unique_lock lock(mu_);
  validModels_.swap(fresh);
  return {};
}

bool ModelValidator::IsValidModel(std::string_view provider, std::string_view modelID) const {
  std::shared_lock lock(mu_);
  auto it = validModels_.find(providerKey(provider));
  if (it == validModels_.end()) return false;
  return it->second.contains(std::string(TrimSpace(modelID)));
}

std::optional<std::vector<std::string>> ModelValidator::GetValidModels(std::string_view provider) const {
  std::shared_lock lock(mu_);
  auto it = validModels_.find(providerKey(provider));
  if (it == validModels_.end()) return std::nullopt;
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

std::vector<std::string> ModelValidator::GetAllProviders() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(validModels_.size());
  for (const auto& [provider, ids] : validModels_) out.push_back(provider);
  return out;
}

std::map<std::string, int64_t> ModelValidator::GetStats() const {
  std::shared_lock lock(mu_);
  std::map<std::string, int64_t> stats;
  int64_t total = 0;
  for (const auto& [provider, ids] : validModels_) {
    stats[provider] = static_cast<int64_t>(ids.size());
    total += static_cast<int64_t>(ids.size());
  }
  // Written last on purpose: a provider literally named like a total is shadowed.
  stats["total_providers"] = static_cast<int64_t>(validModels_.size());
  stats["total_models"] = total;
  return stats;
}

std::string ModelValidator::SuggestValidModel(std::string_view provider, std::string_view modelID) const {
  std::shared_lock lock(mu_);
  auto it = validModels_.find(providerKey(provider));
  if (it == validModels_.end()) return {};
  const std::string wanted = LowerASCII(modelID);
  const std::string_view wantedFamily = family(wanted);
  if (wantedFamily.empty()) return {};
  // Only ids of the requested family are worth suggesting: an unrelated model
  // of the same provider would answer a different question.
  std::vector<std::pair<std::string, const std::string*>> related;
  for (const auto& id : it->second) {
    std::string lower = LowerASCII(id);
    if (family(lower) == wantedFamily) related.emplace_back(std::move(lower), &id);
  }
  std::sort(related.begin(), related.end());  // the id set has no order of its own
  for (const auto& [lower, id] : related) {
    if (lower == wanted) return *id;
  }
  for (const auto& [lower, id] : related) {
    if (lower.find(wanted) != std::string::npos) return *id;
  }
  for (const auto& [lower, id] : related) {
    if (wanted.find(lower) != std::string::npos) return *id;
  }
  return related.empty() ? std::string() : *related.front().second;
}

std::string ModelValidator::FindInOpenRouter(std::string_view provider, std::string_view modelID) const {
  std::shared_lock lock(mu_);
  auto it = validModels_.find("openrouter");
  if (it == validModels_.end()) return {};
  const auto& ids = it->second;
  const std::string exact = providerKey(provider) + "/" + std::string(TrimSpace(modelID));
  for (const std::string& candidate : {exact, exact + ":free", exact + ":exacto"}) {
    if (ids.contains(candidate)) return candidate;
  }
  const std::string target = LowerASCII(exact);
  for (const auto& id : ids) {
    if (LowerASCII(id) == target) return id;
    std::string_view v(id);
    if (v.ends_with(":free") || v.ends_with(":exacto")) {
      if (LowerASCII(v.substr(0, v.find(':'))) == target) return id;
    }
  }
  return {};
}

}  // namespace store
