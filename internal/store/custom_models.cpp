#include "store/custom_models.h"

#include <openssl/rand.h>

#include <charconv>
#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "store/catalogue_text.h"
#include "store/crypto.h"
#include "store/reader.h"
#include "store/store.h"

namespace store {

namespace {

using platform::Fail;

bool blank(std::string_view s) { return platform::TrimSpace(s).empty(); }

std::string hex(const unsigned char* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// The sealed key, or "" when the clear key is blank.
Result<std::string> sealKey(const std::string& key) {
  if (blank(key)) return std::string();
  return encryptAPIKey(key);
}

constexpr std::string_view kColumns =
    "id, user_id, model_id, provider_type, base_url, model_name, api_key, input_cost_per_1m, output_cost_per_1m, "
    "last_validated_at, last_validated_latency_ms, typeof(last_validated_latency_ms), created_at, updated_at";

// One row of the column list above; `stored_key` receives the sealed key.
Result<UserCustomModel> readRow(const Stmt& st, std::string& stored_key) {
  UserCustomModel m;
  m.ID = st.Int(0);
  m.UserID = st.Text(1);
  m.ModelID = st.Text(2);
  m.ProviderType = st.Text(3);
  m.BaseURL = st.Text(4);
  m.ModelName = st.Text(5);
  stored_key = st.OptText(6).value_or("");
  m.HasAPIKey = !blank(stored_key);
  m.InputCostPer1M = st.OptReal(7).value_or(0);
  m.OutputCostPer1M = st.OptReal(8).value_or(0);
  m.LastValidatedAt = parseTimePtr(st.OptText(9).value_or(""));

  Value latency = nullptr;
  std::string kind = st.Text(11);
  if (kind == "integer") {
    latency = st.Int(10);
  } else if (kind == "real") {
    latency = st.Real(10);
  } else if (kind == "text" || kind == "blob") {
    latency = st.Text(10);
  }
  sqlNullInt n;
  if (auto r = n.Scan(latency); !r) return std::unexpected(r.error());
  m.LastValidatedLatencyMs = n.Valid ? n.Value : 0;

  m.CreatedAt = parseTimeOrZero(st.Text(12));
  m.UpdatedAt = parseTimeOrZero(st.Text(13));
  return m;
}

Result<std::pair<UserCustomModel, std::string>> selectOne(Store& s, std::string_view user_id,
                                                           std::string_view model_id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(fmt::format("SELECT {} FROM user_custom_models WHERE user_id = ? AND model_id = ?", kColumns),
                     user_id, model_id);
  if (!st) return std::unexpected(st.error());
  auto has = st->Next();
  if (!has) return std::unexpected(has.error());
  if (!*has) return Fail(ErrNoRows());
  std::string stored_key;
  auto m = readRow(*st, stored_key);
  if (!m) return std::unexpected(m.error());
  return std::pair{std::move(*m), std::move(stored_key)};
}

}  // namespace

void to_json(nlohmann::json& j, const UserCustomModel& m) {
  j = nlohmann::json{{"id", m.ID},
                     {"user_id", m.UserID},
                     {"model_id", m.ModelID},
                     {"provider_type", m.ProviderType},
                     {"base_url", m.BaseURL},
                     {"model_name", m.ModelName},
                     {"has_api_key", m.HasAPIKey},
                     {"input_cost_per_1m", m.InputCostPer1M},
                     {"output_cost_per_1m", m.OutputCostPer1M}};
  if (m.LastValidatedAt) j["last_validated_at"] = platform::FormatRFC3339UTC(*m.LastValidatedAt);
  if (m.LastValidatedLatencyMs != 0) j["last_validated_latency_ms"] = m.LastValidatedLatencyMs;
  j["created_at"] = platform::FormatRFC3339UTC(m.CreatedAt);
  j["updated_at"] = platform::FormatRFC3339UTC(m.UpdatedAt);
}

Result<void> sqlNullInt::Scan(const store::Value& v) {
  Valid = false;
  Value = 0;
  if (std::holds_alternative<std::nullptr_t>(v)) return {};
  if (const auto* i = std::get_if<int64_t>(&v)) {
    Valid = true;
    Value = *i;
    return {};
  }
  if (const auto* text = std::get_if<std::string>(&v)) {
    auto t = platform::TrimSpace(*text);
    if (t.empty()) return {};
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || ptr != t.data() + t.size()) {
      return Fail("parsing \"{}\": {}", t, ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax");
    }
    Valid = true;
    Value = n;
    return {};
  }
  return Fail("unsupported sqlNullInt type: double");
}

std::string GenerateCustomModelID() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) == 1) return "custom-" + hex(bytes, sizeof bytes);
  // No randomness: the local time of day as six digits, each written as its character code.
  std::time_t now = std::chrono::system_clock::to_time_t(platform::Now());
  std::tm local{};
  localtime_r(&now, &local);
  std::string digits = fmt::format("{:02}{:02}{:02}", local.tm_hour, local.tm_min, local.tm_sec);
  return "custom-" + hex(reinterpret_cast<const unsigned char*>(digits.data()), digits.size());
}

std::string normalizeBaseURL(std::string_view url) {
  auto t = platform::TrimSpace(url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

std::string formatTimeOrEmpty(const std::optional<platform::SysTime>& t) {
  return t ? platform::FormatRFC3339UTC(*t) : std::string();
}

std::optional<platform::SysTime> parseTimePtr(std::string_view text) {
  auto t = platform::TrimSpace(text);
  if (t.empty()) return std::nullopt;
  return platform::ParseRFC3339(t);
}

platform::SysTime parseTimeOrZero(std::string_view text) { return parseTimePtr(text).value_or(platform::SysTime{}); }

Result<void> AddUserCustomModel(Store& s, const UserCustomModelWithKey& m) {
  const std::string now = platform::FormatRFC3339UTC(platform::Now());
  auto sealed = sealKey(m.APIKey);
  if (!sealed) return std::unexpected(sealed.error());
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec(
      "INSERT INTO user_custom_models (user_id, model_id, provider_type, base_url, model_name, api_key, "
      "input_cost_per_1m, output_cost_per_1m, last_validated_at, last_validated_latency_ms, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      m.UserID, m.ModelID, m.ProviderType, normalizeBaseURL(m.BaseURL), m.ModelName, *sealed, m.InputCostPer1M,
      m.OutputCostPer1M, formatTimeOrEmpty(m.LastValidatedAt), m.LastValidatedLatencyMs, now, now);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<int64_t> UpdateUserCustomModel(Store& s, const UserCustomModelWithKey& m) {
  auto sealed = sealKey(m.APIKey);
  if (!sealed) return std::unexpected(sealed.error());
  const std::string now = platform::FormatRFC3339UTC(platform::Now());
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  // An empty sealed key keeps the stored one: an update never removes a key.
  return c->Exec(
      "UPDATE user_custom_models SET provider_type = ?, base_url = ?, model_name = ?, input_cost_per_1m = ?, "
      "output_cost_per_1m = ?, last_validated_at = ?, last_validated_latency_ms = ?, updated_at = ?, "
      "api_key = CASE WHEN ? != '' THEN ? ELSE api_key END WHERE user_id = ? AND model_id = ?",
      m.ProviderType, normalizeBaseURL(m.BaseURL), m.ModelName, m.InputCostPer1M, m.OutputCostPer1M,
      formatTimeOrEmpty(m.LastValidatedAt), m.LastValidatedLatencyMs, now, *sealed, *sealed, m.UserID, m.ModelID);
}

Result<void> DeleteUserCustomModel(Store& s, std::string_view user_id, std::string_view model_id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec("DELETE FROM user_custom_models WHERE user_id = ? AND model_id = ?", user_id, model_id);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::vector<UserCustomModel>> GetUserCustomModels(Store& s, std::string_view user_id) {
  auto c = AcquireReader(s.DB());  // read per routed request; the answer records never touch it
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(
      fmt::format("SELECT {} FROM user_custom_models WHERE user_id = ? ORDER BY created_at DESC", kColumns), user_id);
  if (!st) return std::unexpected(st.error());
  std::vector<UserCustomModel> out;
  for (;;) {
    auto has = st->Next();
    if (!has) return std::unexpected(has.error());
    if (!*has) break;
    std::string stored_key;
    auto m = readRow(*st, stored_key);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

Result<UserCustomModel> GetUserCustomModel(Store& s, std::string_view user_id, std::string_view model_id) {
  auto row = selectOne(s, user_id, model_id);
  if (!row) return std::unexpected(row.error());
  return std::move(row->first);
}

Result<UserCustomModelWithKey> GetUserCustomModelWithKey(Store& s, std::string_view user_id,
                                                         std::string_view model_id) {
  auto row = selectOne(s, user_id, model_id);
  if (!row) return std::unexpected(row.error());
  UserCustomModelWithKey out;
  static_cast<UserCustomModel&>(out) = std::move(row->first);
  if (!blank(row->second)) {
    auto key = decryptAPIKey(row->second);
    if (!key) return std::unexpected(key.error());
    out.APIKey = std::move(*key);
  }
  return out;
}

Result<void> UpdateCustomModelValidation(Store& s, std::string_view user_id, std::string_view model_id,
                                         int64_t latency_ms) {
  const std::string now = platform::FormatRFC3339UTC(platform::Now());
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec(
      "UPDATE user_custom_models SET last_validated_at = ?, updated_at = ?, last_validated_latency_ms = ? "
      "WHERE user_id = ? AND model_id = ?",
      now, now, latency_ms, user_id, model_id);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace store
