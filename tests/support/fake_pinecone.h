#pragma once
// A stand-in for the hosted vector database on 127.0.0.1: the index host's
// GET /describe_index_stats and POST /query, and the inference host's POST
// /embed, all on one fake (give its BaseURL as both hosts).
//
//   testsupport::FakePinecone db("pc-key");
//   db.SetScores({0.82, 0.1});
//   ... check with host db.BaseURL() ...
//   db.Requests(FakePinecone::Call::kEmbed)[0].Json()["inputs"][0]["text"]
//
// Every request must carry the key in "Api-Key" and the API version in
// "X-Pinecone-API-Version" (and the JSON content type on a POST); one that
// does not is answered 401, as the real service does, and noted in
// HeaderFaults(). Each call can instead answer any FakeReply: an error status,
// a long body, bad JSON, or no answer at all.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/prefs.h"
#include "support/fake_provider.h"

namespace testsupport {

class FakePinecone {
 public:
  enum class Call { kStats, kEmbed, kQuery };
  static constexpr const char* kAPIVersion = "2025-10";

  explicit FakePinecone(std::string api_key);

  // "http://127.0.0.1:<port>"
  std::string BaseURL() const { return http_.BaseURL(); }
  // The underlying fake: every request, hang-ups, connection counts.
  FakeProvider& Http() { return http_; }

  // The statistics' "dimension" (default 1024); nullopt leaves it out.
  void SetDimension(std::optional<int> dimension);
  // Scores of the query's matches, in order, with ids "doc-1", "doc-2", ...
  // (default: none).
  void SetScores(std::vector<double> scores);
  // The call answers this instead of its normal reply.
  void Override(Call call, FakeReply reply);

  std::vector<RecordedRequest> Requests(Call call) const;
  // One line per request with a missing or wrong header.
  std::vector<std::string> HeaderFaults() const;

  static std::string Path(Call call);

 private:
  FakeReply answer(Call call, const RecordedRequest& req);

  const std::string key_;
  mutable std::mutex mu_;  // guards the settings and the faults below
  std::optional<int> dimension_ = 1024;
  std::vector<double> scores_;
  std::map<Call, FakeReply> overrides_;
  std::vector<std::string> faults_;
  // Last, so that it stops serving before the state its handlers read goes away.
  FakeProvider http_;
};

// Preferences of a user with privacy priority whose knowledge base is the
// index at `host` (a FakePinecone's BaseURL in tests), reached with `key`.
inline store::UserPrefs KnowledgeBasePrefs(const std::string& host, const std::string& key) {
  store::UserPrefs p;
  p.Priority = "privacy";
  p.PrivacyDetectionMethod = "knowledge_base";
  p.PrivacyRoutingTarget = "ollama";
  p.PrivacyRoutingModelID = "llama3:8b";
  p.PrivacyVectorDbType = "pinecone_cloud";
  p.PrivacyVectorDbAPIKey = key;
  p.PrivacyVectorDbIndex = "private-notes";
  p.PrivacyVectorDbHost = host;
  return p;
}

}  // namespace testsupport
