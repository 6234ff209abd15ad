/*
 * Answers the three vector-database routes through one FakeProvider. The constructor registers one
 * handler per route, and each funnels into answer(). answer() checks the key, version and
 * content-type headers first, then any override the test set, and only then builds the default
 * reply from the dimension and score settings. Settings, overrides and header faults share one
 * mutex, so a test may change them while the server's worker threads are answering. Requests()
 * filters the provider's own record by path instead of keeping a second log.
 */
#include "support/fake_pinecone.h"

namespace testsupport {

namespace {

using nlohmann::json;

// The error shape of the real service.
FakeReply errorReply(int status, const std::string& code, const std::string& message) {
  // The status appears both as the HTTP status and inside the body: errorReply(401, ...) gives a
  // 401 reply whose JSON also carries "status": 401.
  return FakeReply::Json({{"error", {{"code", code}, {"message", message}}}, {"status", status}}, status);
}

}  // namespace

FakePinecone::FakePinecone(std::string api_key) : key_(std::move(api_key)) {
  // Routes are exact method-and-path pairs, so a GET to the query path or a POST to the stats path
  // never reaches answer() and gets the provider's 404.
  http_.On("GET", Path(Call::kStats), [this](const RecordedRequest& r) { return answer(Call::kStats, r); });
  http_.On("POST", Path(Call::kEmbed), [this](const RecordedRequest& r) { return answer(Call::kEmbed, r); });
  http_.On("POST", Path(Call::kQuery), [this](const RecordedRequest& r) { return answer(Call::kQuery, r); });
}

std::string FakePinecone::Path(Call call) {
  switch (call) {
    case Call::kStats: return "/describe_index_stats";
    case Call::kEmbed: return "/embed";
    case Call::kQuery: return "/query";
  }
  // Reached only for a Call value outside the three enumerators.
  return {};
}

void FakePinecone::SetDimension(std::optional<int> dimension) {
  std::lock_guard lock(mu_);
  dimension_ = dimension;
}

void FakePinecone::SetScores(std::vector<double> scores) {
  std::lock_guard lock(mu_);
  scores_ = std::move(scores);
}

void FakePinecone::Override(Call call, FakeReply reply) {
  std::lock_guard lock(mu_);
  overrides_[call] = std::move(reply);
}

// Matches on path alone, not method. The copies are taken under the provider's lock, so the result
// is a snapshot that later requests do not change.
std::vector<RecordedRequest> FakePinecone::Requests(Call call) const {
  std::vector<RecordedRequest> out;
  for (auto& r : http_.Requests()) {
    if (r.path == Path(call)) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> FakePinecone::HeaderFaults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

FakeReply FakePinecone::answer(Call call, const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  std::string fault;
  // Checks stop at the first fault, so a request adds at most one line to faults_ even when
  // several headers are wrong. Header() matches names case-insensitively and reads an absent
  // header as empty.
  if (req.Header("Api-Key") != key_) {
    fault = "Api-Key";
  } else if (req.Header("X-Pinecone-API-Version") != kAPIVersion) {
    fault = "X-Pinecone-API-Version";
  } else if (req.method == "POST" && req.Header("Content-Type") != "application/json") {
    fault = "Content-Type";
  }
  // A header fault wins over any override: even a call overridden to hang answers 401 to a request
  // with a bad header.
  if (!fault.empty()) {
    faults_.push_back(req.path + ": " + fault);
    return errorReply(401, "UNAUTHENTICATED", "Invalid API Key");
  }
  // An override is returned as it is, without looking at the request body.
  if (auto it = overrides_.find(call); it != overrides_.end()) return it->second;

  switch (call) {
    case Call::kStats: {
      // Vector counts follow the number of scores set: SetScores({0.82, 0.1}) reports 2 both for
      // the default namespace and in the total.
      json stats = {{"namespaces", {{"", {{"vectorCount", scores_.size()}}}}},
                    {"indexFullness", 0},
                    {"totalVectorCount", scores_.size()},
                    {"metric", "cosine"},
                    {"vectorType", "dense"}};
      if (dimension_) stats["dimension"] = *dimension_;
      return FakeReply::Json(stats);
    }
    case Call::kEmbed: {
      // Parsing without exceptions turns a malformed body into a discarded value, which the next
      // check turns into a 400.
      json body = json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.contains("inputs")) {
        return errorReply(400, "INVALID_ARGUMENT", "Invalid request body");
      }
      // The model's own width when no dimension is asked for.
      int dimension = body.value("parameters", json::object()).value("dimension", 1024);
      json values = json::array();
      // Values cycle through 0, 1/7, ..., 6/7, so asking for dimension 3 gives [0, 0.1428...,
      // 0.2857...]. The vector's length is the requested dimension, or 1024 when none is asked
      // for.
      for (int i = 0; i < dimension; ++i) values.push_back(static_cast<double>(i % 7) / 7.0);
      return FakeReply::Json({{"model", "llama-text-embed-v2"},
                              {"vector_type", "dense"},
                              {"data", {{{"values", values}, {"vector_type", "dense"}}}},
                              {"usage", {{"total_tokens", 12}}}});
    }
    case Call::kQuery: {
      json matches = json::array();
      // Ids are one-based by position: scores {0.82, 0.1} give doc-1 at 0.82 and doc-2 at 0.1,
      // each with an empty values array.
      for (size_t i = 0; i < scores_.size(); ++i) {
        matches.push_back({{"id", "doc-" + std::to_string(i + 1)}, {"score", scores_[i]}, {"values", json::array()}});
      }
      json body = json::parse(req.body, nullptr, false);
      // The request's namespace is echoed back; a body that is not a JSON object, or one without
      // the key, echoes an empty string.
      std::string ns = body.is_object() ? body.value("namespace", "") : "";
      return FakeReply::Json({{"results", json::array()},
                              {"matches", matches},
                              {"namespace", ns},
                              {"usage", {{"readUnits", 1}}}});
    }
  }
  // Reached only for a Call value outside the three enumerators.
  return errorReply(404, "NOT_FOUND", "Not Found");
}

}  // namespace testsupport
