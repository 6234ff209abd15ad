/*
 * Makes the three HTTP calls of the knowledge-base check against the vector database and turns
 * their JSON replies into plain values. Each call goes through send, which rejects an address
 * without an http or https scheme, sets the key and API-version headers, and builds a client with
 * that call's time limit. A reply with status 300 or above becomes an error quoting at most 300
 * bytes of the body, with the key removed. A body that decodes but has the wrong shape becomes an
 * error naming the field path and the expected type. Request bodies are ordered JSON, so their
 * members go out in the order written.
 */
#include "privacy/pinecone.h"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "llm/http_client.h"
#include "llm/reply.h"
#include "platform/text.h"

namespace privacy {

using nlohmann::json;
using platform::Result;

namespace {

// Sent as the X-Pinecone-API-Version header on every request.
constexpr std::string_view kAPIVersion = "2025-10";
// Error replies are quoted up to this many bytes.
constexpr size_t kQuoteBytes = 300;

// The client would guess "http" for an address without a scheme and send the
// key wherever that leads; an index host must name its scheme.
std::optional<platform::Error> schemeProblem(std::string_view method, const std::string& url) {
  auto sep = url.find("://");
  std::string scheme = sep == std::string::npos ? std::string() : platform::LowerASCII(url.substr(0, sep));
  if (scheme == "http" || scheme == "https") return std::nullopt;
  return platform::Errorf("{} \"{}\": unsupported protocol scheme \"{}\"", method, llm::RedactURL(url), scheme);
}

Result<llm::HttpResponse> send(const platform::Context& ctx, std::string_view method, std::string url,
                               std::string_view apiKey, std::string body, std::chrono::milliseconds limit) {
  // The check runs before the request is built, so a rejected address never receives the key
  // header. "Get" and "Post" are used only in the error text.
  if (auto problem = schemeProblem(method == "GET" ? "Get" : "Post", url)) return std::unexpected(*problem);
  llm::HttpRequest req;
  req.method = std::string(method);
  req.url = std::move(url);
  // Only non-GET requests are labelled as JSON; the statistics GET carries no body.
  if (method != "GET") req.headers.emplace_back("Content-Type", "application/json");
  req.headers.emplace_back("Api-Key", std::string(apiKey));
  req.headers.emplace_back("X-Pinecone-API-Version", std::string(kAPIVersion));
  req.body = std::move(body);
  // A fresh client per call: each call has its own limit.
  llm::HttpClient client({limit});
  return client.Do(ctx, req);
}

// The reply body as error texts quote it: without the key, then cut.
std::string quote(std::string_view body, std::string_view apiKey) {
  std::string text = llm::reply::Redact(std::string(body), apiKey);
  // The cut happens after redaction, so the limit applies to the redacted text; it counts bytes
  // and can split a multi-byte character.
  if (text.size() > kQuoteBytes) text.resize(kQuoteBytes);
  return text;
}

// Builds the type-mismatch error text from the JSON type actually found, the field path and the
// expected type name.
platform::Error mismatch(const json& got, std::string_view field, std::string_view want) {
  return platform::Errorf("json: cannot unmarshal {} into Go struct field {} of type {}", got.type_name(), field, want);
}

// A number member; missing or null reads as 0.
Result<double> number(const json& obj, std::string_view key, std::string_view field) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return 0.0;
  if (!it->is_number()) return std::unexpected(mismatch(*it, field, "float64"));
  return it->get<double>();
}

// Invalid UTF-8 in the prompt becomes U+FFFD instead of failing the encoding.
std::string encode(const nlohmann::ordered_json& body) {
  // Compact output (indent -1), with non-ASCII text written as UTF-8 rather than escaped.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Result<int> pineconeGetIndexDimension(const platform::Context& ctx, std::string_view apiKey,
                                      std::string_view indexHost, std::chrono::milliseconds limit) {
  // GET of the statistics endpoint with an empty body; transport errors pass through unwrapped,
  // unlike in the other two calls.
  auto res = send(ctx, "GET", std::string(indexHost) + "/describe_index_stats", apiKey, {}, limit);
  if (!res) return std::unexpected(res.error());
  if (res->status >= 300) return platform::Fail("describe_index_stats HTTP {}", res->status);
  auto doc = llm::reply::Decode(res->body);
  if (!doc) return std::unexpected(doc.error());
  auto it = doc->find("dimension");
  // A missing or null dimension reads as 0 rather than as an error.
  if (it == doc->end() || it->is_null()) return 0;
  if (!it->is_number_integer()) return std::unexpected(mismatch(*it, ".dimension", "int"));
  // A width beyond int would otherwise wrap into a wrong dimension.
  bool fits = it->is_number_unsigned() ? std::in_range<int>(it->get<uint64_t>())
                                       : std::in_range<int>(it->get<int64_t>());
  if (!fits) return std::unexpected(mismatch(*it, ".dimension", "int"));
  return it->get<int>();
}

Result<std::vector<double>> pineconeInferenceEmbed(const platform::Context& ctx, std::string_view apiKey,
                                                   std::string_view inferenceHost, std::string_view text,
                                                   int dimension, std::chrono::milliseconds limit) {
  // The dimension is added only when positive, so a 0 from a statistics reply without one sends no
  // dimension at all.
  nlohmann::ordered_json parameters = {{"input_type", "query"}, {"truncate", "END"}};
  if (dimension > 0) parameters["dimension"] = dimension;
  // The inputs array holds a single object carrying the text.
  nlohmann::ordered_json body = {{"model", "llama-text-embed-v2"},
                                 {"parameters", parameters},
                                 {"inputs", nlohmann::ordered_json::array({{{"text", text}}})}};
  auto res = send(ctx, "POST", std::string(inferenceHost) + "/embed", apiKey, encode(body), limit);
  if (!res) return platform::FailWrap(res.error(), "pinecone embed request failed");
  if (res->status >= 300) return platform::Fail("pinecone embed HTTP {}: {}", res->status, quote(res->body, apiKey));

  // Only the first element of data is read. An empty data array, or a missing or null values
  // member, yields an empty vector, which the check after parsing turns into an error.
  auto parse = [&]() -> Result<std::vector<double>> {
    auto doc = llm::reply::Decode(res->body);
    if (!doc) return std::unexpected(doc.error());
    auto data = llm::reply::Objects(*doc, "data", ".data");
    if (!data) return std::unexpected(data.error());
    std::vector<double> values;
    if (data->empty()) return values;
    auto it = data->front()->find("values");
    if (it == data->front()->end() || it->is_null()) return values;
    // Every value must be a JSON number; the first non-number aborts the whole parse.
    if (!it->is_array()) return std::unexpected(mismatch(*it, ".data.values", "[]float32"));
    values.reserve(it->size());
    for (const auto& v : *it) {
      if (!v.is_number()) return std::unexpected(mismatch(v, ".data.values", "float32"));
      values.push_back(v.get<double>());
    }
    return values;
  };
  auto values = parse();
  if (!values) return platform::FailWrap(values.error(), "pinecone embed parse error");
  // Because an empty embedding is an error here, pineconeQuery never receives an empty vector from
  // this path.
  if (values->empty()) return platform::Fail("pinecone embed returned empty embedding");
  return values;
}

Result<std::vector<pineconeMatch>> pineconeQuery(const platform::Context& ctx, std::string_view apiKey,
                                                 std::string_view indexHost, int topK, std::string_view ns,
                                                 const std::vector<double>& vector, std::chrono::milliseconds limit) {
  // Metadata is not requested; only ids and scores are read from the reply.
  nlohmann::ordered_json body = {{"vector", vector}, {"topK", topK}, {"includeMetadata", false}};
  // An empty namespace is left out of the body.
  if (!ns.empty()) body["namespace"] = ns;
  auto res = send(ctx, "POST", std::string(indexHost) + "/query", apiKey, encode(body), limit);
  if (!res) return platform::FailWrap(res.error(), "pinecone query request failed");
  if (res->status >= 300) return platform::Fail("pinecone query HTTP {}: {}", res->status, quote(res->body, apiKey));

  auto parse = [&]() -> Result<std::vector<pineconeMatch>> {
    auto doc = llm::reply::Decode(res->body);
    if (!doc) return std::unexpected(doc.error());
    auto matches = llm::reply::Objects(*doc, "matches", ".matches");
    if (!matches) return std::unexpected(matches.error());
    std::vector<pineconeMatch> out;
    for (const json* m : *matches) {
      // A missing score reads as 0; an id or a score of the wrong type fails the whole reply, not
      // just that match.
      auto id = llm::reply::Text(*m, "id", ".matches.id");
      if (!id) return std::unexpected(id.error());
      auto score = number(*m, "score", ".matches.score");
      if (!score) return std::unexpected(score.error());
      out.push_back({std::move(*id), *score});
    }
    return out;
  };
  auto matches = parse();
  // Parse errors are wrapped with the call's name, as transport errors are above.
  if (!matches) return platform::FailWrap(matches.error(), "pinecone query parse error");
  return matches;
}

}  // namespace privacy
