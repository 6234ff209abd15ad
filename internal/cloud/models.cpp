/*
 * Fetches the v3 raw model sources from the cloud account service and decodes them into typed
 * records. The reply body is decoded strictly into a response with two sources, each keeping its
 * data untyped. The parsers then check each source's error and status and decode its data list
 * into benchmark or price models. Helpers derive keys, providers, per-million prices and vision
 * support from those records.
 */
#include "cloud/models.h"

#include <charconv>
#include <stdexcept>

#include "cloud/client.h"
#include "logging/logging.h"
#include "platform/json.h"
#include "platform/text.h"
#include "store/catalogue_columns.h"

namespace cloud {

using nlohmann::json;
using platform::Fail;
using platform::Result;

namespace {

// Decoding follows the wire record strictly: a key of the wrong type fails the
// whole decode, a missing or null key keeps the zero value.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every reader goes through here: a container that is not an object throws, and a missing or null
// key returns null so the caller keeps its default.
const json* field(const json& obj, std::string_view key) {
  if (!obj.is_object()) throw DecodeError("expected an object");
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

void readText(const json& obj, std::string_view key, std::string& out) {
  if (const json* v = field(obj, key)) {
    if (!v->is_string()) throw DecodeError(fmt::format("\"{}\" is not a text", key));
    out = v->get<std::string>();
  }
}

void readNumber(const json& obj, std::string_view key, double& out) {
  if (const json* v = field(obj, key)) {
    if (!v->is_number()) throw DecodeError(fmt::format("\"{}\" is not a number", key));
    // Any number kind is accepted, so an integer such as 3 reads as 3.0.
    out = v->get<double>();
  }
}

void readInt(const json& obj, std::string_view key, int64_t& out) {
  if (const json* v = field(obj, key)) {
    // A float such as 4096.0 is rejected, not truncated.
    if (!v->is_number_integer()) throw DecodeError(fmt::format("\"{}\" is not an integer", key));
    out = v->get<int64_t>();
  }
}

const json& objectOrEmpty(const json& obj, std::string_view key) {
  // A missing or null object reads as this empty one, so every nested read from it keeps its
  // default.
  static const json empty = json::object();
  const json* v = field(obj, key);
  if (v == nullptr) return empty;
  if (!v->is_object()) throw DecodeError(fmt::format("\"{}\" is not an object", key));
  return *v;
}

CloudModelsV3Source decodeSource(const json& obj, std::string_view key) {
  CloudModelsV3Source src;
  const json& o = objectOrEmpty(obj, key);
  readText(o, "endpoint", src.endpoint);
  readInt(o, "status_code", src.status_code);
  // data is copied as raw JSON with no type check, a null value included; typing waits for the
  // source parser.
  if (auto it = o.find("data"); it != o.end()) src.data = *it;
  readText(o, "error", src.error);
  return src;
}

json encodeSource(const CloudModelsV3Source& s) {
  json j = {{"endpoint", s.endpoint}, {"status_code", s.status_code}};
  if (s.HasData()) j["data"] = s.data;
  if (!s.error.empty()) j["error"] = s.error;
  return j;
}

// The "data" list of a source payload object.
const json& dataList(const json& payload) {
  // Absent or null data counts as an empty list; any other value that is not a list throws.
  static const json empty = json::array();
  const json* v = field(payload, "data");
  if (v == nullptr) return empty;
  if (!v->is_array()) throw DecodeError("\"data\" is not a list");
  return *v;
}

artificialAnalyticsModel decodeAAModel(const json& e) {
  artificialAnalyticsModel m;
  readText(e, "name", m.name);
  readText(e, "slug", m.slug);
  readText(e, "release_date", m.release_date);
  const json& creator = objectOrEmpty(e, "model_creator");
  readText(creator, "name", m.creator_name);
  readText(creator, "slug", m.creator_slug);
  const json& pricing = objectOrEmpty(e, "pricing");
  readNumber(pricing, "price_1m_input_tokens", m.price_1m_input_tokens);
  readNumber(pricing, "price_1m_output_tokens", m.price_1m_output_tokens);
  readNumber(pricing, "price_1m_blended_3_to_1", m.price_1m_blended_3_to_1);
  const json& evals = objectOrEmpty(e, "evaluations");
  // Each evaluation score is read under the column table's key into the same index of evaluations,
  // so the table's order fixes the array layout.
  for (size_t i = 0; i < store::kEvaluationColumns.size(); ++i) {
    readNumber(evals, store::kEvaluationColumns[i].first, m.evaluations[i]);
  }
  readNumber(e, "median_output_tokens_per_second", m.median_output_tokens_per_second);
  readNumber(e, "median_time_to_first_token_seconds", m.median_time_to_first_token_seconds);
  readNumber(e, "median_time_to_first_answer_token", m.median_time_to_first_answer_token);
  return m;
}

openRouterV3Model decodeORModel(const json& e) {
  openRouterV3Model m;
  readText(e, "id", m.id);
  std::string ignored;
  // These keys are read only to enforce their type; a value that is not text still fails the
  // decode.
  for (const char* k : {"name", "canonical_slug", "description"}) readText(e, k, ignored);
  readInt(e, "context_length", m.context_length);
  const json& arch = objectOrEmpty(e, "architecture");
  readText(arch, "modality", m.modality);
  // Any entry in input_modalities that is not text fails the whole model, not just that entry.
  if (const json* list = field(arch, "input_modalities")) {
    if (!list->is_array()) throw DecodeError("\"input_modalities\" is not a list");
    for (const auto& v : *list) {
      if (!v.is_string()) throw DecodeError("\"input_modalities\" holds a non-text");
      m.input_modalities.push_back(v.get<std::string>());
    }
  }
  const json& pricing = objectOrEmpty(e, "pricing");
  readText(pricing, "prompt", m.prompt_price);
  readText(pricing, "completion", m.completion_price);
  readText(pricing, "input_cache_read", m.input_cache_read_price);
  const json& top = objectOrEmpty(e, "top_provider");
  readInt(top, "context_length", m.top_context_length);
  readInt(top, "max_completion_tokens", m.top_max_completion_tokens);
  return m;
}

// The shared rules of both source parsers; `label` names the source in errors.
template <class Model>
Result<std::vector<Model>> parseSource(const CloudModelsV3Source& src, std::string_view label,
                                       std::string_view decodeWhat, Model (*decode)(const json&)) {
  // An untouched source (status 0, no data, no error) parses as empty rather than failed.
  if (src.status_code == 0 && !src.HasData() && src.error.empty()) return std::vector<Model>{};
  // A reported error wins over any status or data.
  if (!src.error.empty()) return Fail("{} source failed: {}", label, src.error);
  // 0 is a source that reported no status; only a real status outside 2xx fails it.
  if (src.status_code != 0 && (src.status_code < 200 || src.status_code > 299)) {
    return Fail("{} source returned status {}", label, src.status_code);
  }
  // A 2xx or unset status with no data is also empty, not an error.
  if (!src.HasData()) return std::vector<Model>{};
  // A decode error in any entry, such as a key of the wrong type, becomes one failure naming the
  // source; the entries decoded so far are not returned.
  try {
    std::vector<Model> out;
    const json& list = dataList(src.data);
    out.reserve(list.size());
    for (const auto& e : list) out.push_back(decode(e));
    return out;
  } catch (const std::exception& e) {
    return Fail("failed to decode {} payload: {}", decodeWhat, e.what());
  }
}

}  // namespace

Result<CloudModelsV3Response> decodeCloudModelsV3(std::string_view body) {
  try {
    json j = platform::ParseJSON(body);
    CloudModelsV3Response r;
    // A JSON null body decodes to an empty response, with the default version and sources.
    if (j.is_null()) return r;
    readInt(j, "version", r.version);
    readText(j, "generated_at", r.generated_at);
    // Each source must be an object or missing; a source of any other type fails the whole body.
    r.artificial_analytics = decodeSource(j, "artificial_analytics");
    r.openrouter = decodeSource(j, "openrouter");
    return r;
  } catch (const std::exception& e) {
    return Fail("{}", e.what());
  }
}

// Used for the payload backup; generated_at is written even when empty.
json encodeCloudModelsV3(const CloudModelsV3Response& r) {
  return json{{"version", r.version},
              {"generated_at", r.generated_at},
              {"artificial_analytics", encodeSource(r.artificial_analytics)},
              {"openrouter", encodeSource(r.openrouter)}};
}

Result<std::vector<artificialAnalyticsModel>> parseArtificialAnalyticsModels(const CloudModelsV3Source& src) {
  return parseSource<artificialAnalyticsModel>(src, "artificial analytics", "artificial analytics", decodeAAModel);
}

Result<std::vector<openRouterV3Model>> parseOpenRouterModels(const CloudModelsV3Source& src) {
  return parseSource<openRouterV3Model>(src, "openrouter", "openrouter", decodeORModel);
}

// Joins the trimmed creator and model slugs with a slash, e.g. " acme " and "m1" give "acme/m1"; a
// blank part gives an empty id, which callers skip.
std::string buildAAID(const artificialAnalyticsModel& m) {
  auto creator = platform::TrimSpace(m.creator_slug);
  auto slug = platform::TrimSpace(m.slug);
  if (creator.empty() || slug.empty()) return "";
  return fmt::format("{}/{}", creator, slug);
}

std::string providerFromOpenRouterID(std::string_view id) {
  id = platform::TrimSpace(id);
  auto slash = id.find('/');
  // No slash, or a leading slash, gives the default provider; otherwise the prefix is lowercased,
  // so "Acme/m1" gives "acme".
  if (slash == std::string_view::npos || slash == 0) return "openrouter";
  return platform::LowerASCII(id.substr(0, slash));
}

double parseCostPerMillion(std::string_view text) {
  text = platform::TrimSpace(text);
  if (text.empty()) return 0;
  double v = 0;
  // Text that does not parse, or has trailing characters, reads as zero cost.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  // Values between 0 and 0.01 are scaled by a million, so 0.000002 becomes 2, while 0.01 and above
  // stay as given.
  if (v > 0 && v < 0.01) return v * 1'000'000;
  return v;
}

bool openRouterSupportsVision(const openRouterV3Model& m) {
  // An image entry in input_modalities, trimmed and in any case, decides first; otherwise any
  // mention of image in the lowercased modality text, such as text+image->text, counts.
  for (const auto& mod : m.input_modalities) {
    if (platform::EqualFoldASCII(platform::TrimSpace(mod), "image")) return true;
  }
  return platform::LowerASCII(m.modality).find("image") != std::string::npos;
}

// Used only for logging, so a malformed data value counts as zero instead of failing.
size_t countSourceEntries(const CloudModelsV3Source& src) {
  if (!src.HasData()) return 0;
  try {
    return dataList(src.data).size();
  } catch (const std::exception&) {
    return 0;
  }
}

// Empty when there is no payload, or when neither source carries data, whatever their status or
// error.
bool payloadIsEmpty(const CloudModelsV3Response* payload) {
  return payload == nullptr || (!payload->artificial_analytics.HasData() && !payload->openrouter.HasData());
}

// Status and headers are kept whenever a reply arrives, so the caller can react to a 401 even when
// the fetch failed.
CloudFetchResult fetchCloudModelsV3(const platform::Context& ctx, std::string_view cloudKey, std::string_view userID) {
  CloudFetchResult out;
  logging::InfoLogger.Printf("[MODEL-UPDATE] Fetching cloud models (v3 raw sources) for user {}", userID);
  auto reply = callCloud(ctx, "GET", "/api/v3/models/sources",
                         {{"X-API-Key", std::string(cloudKey)}, {"X-User-ID", std::string(userID)}}, "",
                         std::chrono::seconds(30));
  if (!reply) {
    out.err = reply.error();
    return out;
  }
  out.status = reply->status;
  out.headers = reply->headers;
  auto decoded = decodeCloudModelsV3(reply->body);
  if (!decoded) {
    // An undecodable body is a decode error on 200; on any other status, the raw reply text
    // becomes a cloud error.
    out.err = reply->status == 200 ? decoded.error() : platform::Errorf("cloud API v3 error: {}", reply->body);
    return out;
  }
  out.payload = std::move(*decoded);
  // A 502 with a decodable body counts as a fetch, not a failure; each source's own status and
  // error are judged later by the parsers.
  if (reply->status == 200 || reply->status == 502) {
    logging::InfoLogger.Printf("[MODEL-UPDATE] Cloud models (v3) fetched: aa={} openrouter={} version={} status={}",
                               countSourceEntries(out.payload->artificial_analytics),
                               countSourceEntries(out.payload->openrouter), out.payload->version, reply->status);
    return out;
  }
  std::string why = fmt::format("cloud API v3 error: {}", reply->body);
  json body = platform::ParseJSON(reply->body, false);
  // For other statuses, a non-empty text message in the JSON reply replaces the raw body as the
  // error text.
  if (body.is_object() && body.contains("message") && body["message"].is_string() &&
      !body["message"].get<std::string>().empty()) {
    why = body["message"].get<std::string>();
  }
  logging::ErrorLogger.Printf("[MODEL-UPDATE] Cloud models v3 request failed: status={} body={}", reply->status,
                              reply->body);
  out.err = platform::Error(why);
  return out;
}

}  // namespace cloud
