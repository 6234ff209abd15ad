// The recommendation request, its names, the reply records and the dispatcher.

#include <fmt/format.h>
#include <cctype>
#include <cmath>

#include "chat/caller.h"
#include "chat/http.h"
#include "chat/recommend.h"
#include "chat/services.h"
#include "platform/json.h"
#include "httpserver/json_bind.h"
#include "platform/text.h"
#include "store/prefs.h"

namespace chat {

namespace {

// The diagnostic's keys in its fields' order (its own JSON form sorts them).
constexpr std::string_view kDiagnosticKeys[] = {
    "provider",           "model_id",          "rank",          "selected",           "is_local",
    "policy_path",        "effective_preference", "capability_threshold", "capability_qualified", "quality_weight",
    "cost_weight",        "speed_weight",      "selection_window", "task_quality_score", "capability_score",
    "final_score",        "quality_score",     "speed_score",   "monetary_cost_score", "evidence_confidence",
    "behavior_bonus_score", "similarity_bonus_score", "benchmark_source", "pricing_source", "identity_source",
    "coder_prefiltered"};

// Reproduces Go's encoding/json mismatch message. Numbers show their value, for example "number
// 3.5", and other kinds show the kind name.
platform::Error mismatch(const nlohmann::json& v, std::string_view key, std::string_view type) {
  std::string shown(jsonKind(v));
  if (v.is_number()) shown = "number " + v.dump();
  return platform::Error(fmt::format("json: cannot unmarshal {} into Go struct field recommendRequest.{} of type {}",
                                     shown, key, type));
}

// The member for a field: the exact key, else one that matches in any case.
const nlohmann::json* field(const nlohmann::json& obj, std::string_view key) {
  // An exact key wins. Otherwise the first case-insensitive match in the object's iteration order
  // is used.
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (platform::EqualFoldASCII(it.key(), key)) return &*it;
  }
  return nullptr;
}

// Absent or null members leave the defaults. A member of the wrong type fails the whole decode,
// and the first failure in the order below is the one reported.
platform::Result<recommendRequest> decodeObject(const nlohmann::json& obj) {
  recommendRequest r;
  auto text = [&](std::string_view key, std::string& out) -> platform::Result<void> {
    const nlohmann::json* v = field(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return std::unexpected(mismatch(*v, key, "string"));
    out = v->get<std::string>();
    return {};
  };
  auto integer = [&](std::string_view key, int64_t& out) -> platform::Result<void> {
    const nlohmann::json* v = field(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (v->is_number_integer()) {
      // Unsigned values above INT64_MAX are rejected instead of wrapping. Non-integral numbers
      // such as 5.5 fail as well.
      if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) {
        return std::unexpected(mismatch(*v, key, "int"));
      }
      out = v->get<int64_t>();
      return {};
    }
    return std::unexpected(mismatch(*v, key, "int"));
  };
  auto number = [&](std::string_view key) -> platform::Result<std::optional<double>> {
    const nlohmann::json* v = field(obj, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    // Integers are accepted here and converted to double.
    if (!v->is_number()) return std::unexpected(mismatch(*v, key, "float64"));
    return v->get<double>();
  };
  const std::initializer_list<std::pair<std::string_view, std::string*>> texts = {
      {"prompt", &r.Prompt}, {"input", &r.Input}, {"arena", &r.Arena},
      {"category", &r.Category}, {"mode", &r.Mode}, {"preference", &r.Preference}};
  for (auto [key, out] : texts) {
    if (auto ok = text(key, *out); !ok) return std::unexpected(ok.error());
  }
  const std::initializer_list<std::pair<std::string_view, int64_t*>> integers = {
      {"top_n", &r.TopN}, {"top_k", &r.TopK}, {"token_estimate", &r.TokenEstimate}};
  for (auto [key, out] : integers) {
    if (auto ok = integer(key, *out); !ok) return std::unexpected(ok.error());
  }
  auto complexity = number("complexity");
  if (!complexity) return std::unexpected(complexity.error());
  r.Complexity = *complexity;
  auto share = number("behavior_share");
  if (!share) return std::unexpected(share.error());
  // A missing or null behavior_share becomes 0.
  r.BehaviorShare = share->value_or(0);
  if (const nlohmann::json* v = field(obj, "explain"); v != nullptr && !v->is_null()) {
    if (!v->is_boolean()) return std::unexpected(mismatch(*v, "explain", "bool"));
    r.Explain = v->get<bool>();
  }
  return r;
}

// The caller guarantees the text starts with '"' or '{'. Syntax errors and out-of-range numbers
// are turned into error messages instead of escaping as exceptions.
platform::Result<recommendRequest> decodeBody(std::string_view trimmed) {
  nlohmann::json doc;
  try {
    doc = platform::ParseJSON(trimmed);
  } catch (const nlohmann::json::parse_error& e) {
    return platform::Fail("{}", jsonSyntaxError(trimmed, e));
  } catch (const nlohmann::json::out_of_range&) {
    return platform::Fail(httpserver::jsonbind::numberOutOfRange(trimmed));
  }
  // A top-level JSON string literal is the whole request and becomes the prompt.
  if (trimmed.front() == '"') {
    recommendRequest r;
    r.Prompt = doc.get<std::string>();
    return r;
  }
  return decodeObject(doc);
}

}  // namespace

// Zero cost and empty details are omitted. Diagnostics are re-emitted in kDiagnosticKeys order, so
// any key not in that list is dropped.
nlohmann::ordered_json ToJSON(const recommendItem& item) {
  nlohmann::ordered_json j{{"provider", item.Provider}, {"model", item.Model}, {"score", item.Score}};
  if (item.EstimatedCostCents != 0) j["estimated_cost_cents"] = item.EstimatedCostCents;
  if (!item.Details.empty()) j["details"] = item.Details;
  if (item.Diagnostics) {
    nlohmann::json d = *item.Diagnostics;
    nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
    for (std::string_view key : kDiagnosticKeys) {
      if (auto it = d.find(key); it != d.end()) ordered[std::string(key)] = *it;
    }
    j["diagnostics"] = std::move(ordered);
  }
  return j;
}

nlohmann::ordered_json ToJSON(const recommendResponse& r) {
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const recommendItem& item : r.Models) models.push_back(ToJSON(item));
  nlohmann::ordered_json j{{"models", std::move(models)}};
  // Meta is an unordered nlohmann::json, whose dump sorts keys, so meta keys come out
  // alphabetically. An empty meta is left out.
  if (r.Meta.is_object() && !r.Meta.empty()) j["meta"] = platform::ParseOrderedJSON(r.Meta.dump());
  return j;
}

// An empty body gives a default request. A body starting with neither '"' nor '{' is taken
// verbatim as the prompt.
platform::Result<recommendRequest> parseRecommendRequest(std::string_view body) {
  std::string_view trimmed = platform::TrimSpace(body);
  if (trimmed.empty()) return recommendRequest{};
  recommendRequest r;
  if (trimmed.front() == '"' || trimmed.front() == '{') {
    auto decoded = decodeBody(trimmed);
    if (!decoded) return decoded;
    r = std::move(*decoded);
  } else {
    r.Prompt = std::string(trimmed);
  }
  // input stands in for an empty prompt, and top_k for a top_n below 1.
  if (r.Prompt.empty() && !r.Input.empty()) r.Prompt = r.Input;
  if (r.TopN < 1 && r.TopK > 0) r.TopN = r.TopK;
  return r;
}

// Aliases collapse to canonical names; for example "coding" becomes "code_generation". Any unknown
// name returns empty, which callers treat as invalid.
std::string normalizeRecommendCategory(std::string_view name) {
  std::string n = platform::LowerASCII(platform::TrimSpace(name));
  if (n == "chat" || n == "conversation" || n == "creative" || n == "creative_writing") return "chat";
  if (n == "code" || n == "coding" || n == "code_generation") return "code_generation";
  if (n == "math" || n == "mathematics") return "math";
  if (n == "tool" || n == "tools") return "tool";
  for (const char* same : {"basic", "simple", "general", "analysis", "reasoning"}) {
    if (n == same) return n;
  }
  return {};
}

// Empty input counts as "balanced", but an unknown name returns empty.
std::string normalizeRecommendPreference(std::string_view name) {
  std::string n = platform::LowerASCII(platform::TrimSpace(name));
  if (n.empty() || n == "balanced") return "balanced";
  if (n == "fast" || n == "speed") return "fast";
  if (n == "cheap") return "cheap";
  if (n == "accurate" || n == "quality") return "accurate";
  if (n == "local_only" || n == "only_local") return "local_only";
  if (n == "local_first") return "local_first";
  return {};
}

// Upper-cases first, so the replacements match any input case; for example "code-low" becomes
// "CODE-EASY". Every occurrence is replaced, not only a suffix.
std::string normalizeV3LabelForOutput(std::string_view label) {
  std::string out;
  for (char ch : platform::TrimSpace(label)) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  auto replaceAll = [&out](std::string_view from, std::string_view to) {
    // Advancing by the replacement's length keeps the search from rescanning inserted text.
    for (size_t pos = 0; (pos = out.find(from, pos)) != std::string::npos; pos += to.size()) {
      out.replace(pos, from.size(), to);
    }
  };
  replaceAll("-LOW", "-EASY");
  replaceAll("-HIGH", "-HARD");
  return out;
}

// Keeps only ASCII letters and digits after lower-casing, so "Open Router-1" becomes
// "openrouter1".
std::string compactProviderName(std::string_view name) {
  std::string out;
  for (char ch : platform::LowerASCII(platform::TrimSpace(name))) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) out.push_back(ch);
  }
  return out;
}

double estimateCustomModelCostCents(int64_t tokens, const store::UserCustomModel& m) {
  return static_cast<double>(tokens) / 1e6 * m.InputCostPer1M * 100 + 0.0001 * m.OutputCostPer1M * 100;
}

// Body and parse errors reply 400. The user id is taken from the authenticated context, then the
// X-User-ID header, then the user_id query, and finally "default".
void handleRecommend(Services& s, RequestContext& c) {
  auto body = c.Body();
  if (!body) {
    c.JSON(400, {{"error", body.error().message()}});
    return;
  }
  auto req = parseRecommendRequest(*body);
  if (!req) {
    c.JSON(400, {{"error", req.error().message()}});
    return;
  }
  if (req->TopN <= 0) req->TopN = 5;

  std::string userID = GetUserIDFromContext(c);
  if (userID.empty()) userID = c.Header("X-User-ID");
  if (userID.empty()) userID = c.Query("user_id").value_or("");
  if (userID.empty()) userID = "default";

  store::UserPrefs prefs;
  if (s.Store) {
    // A failed prefs lookup keeps the default prefs.
    if (auto stored = store::GetUserPrefs(*s.Store, userID)) prefs = std::move(*stored);
  }
  // A stored ML weight of 0 is treated as unset and becomes 0.5.
  if (prefs.MLWeight == 0) prefs.MLWeight = 0.5;

  // The privacy handler goes first and ends the request when it returns true.
  if (handleRecommendPrivacy(s, c, userID, *req, prefs)) return;
  // The new pipeline needs both Store and keys. Otherwise the legacy pipeline needs db, and
  // without it the reply is 500.
  if (s.Store && s.keys) {
    handleRecommendNewPipeline(s, c, userID, *req, prefs);
    return;
  }
  if (!s.db) {
    c.JSON(500, {{"error", "model selection not available"}});
    return;
  }
  handleRecommendLegacy(s, c, userID, *req, prefs);
}

}  // namespace chat
