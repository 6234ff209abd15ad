/*
 * Decides whether a prompt is private by embedding its first bytes and querying the user's vector
 * index for near entries. DetectPrivacy checks the settings, then detectViaKnowledgeBase picks the
 * database type. detectViaPinecone then makes three calls in order: index statistics for the
 * vector dimension, the embedding of the snippet at that dimension, and the nearest-neighbour
 * query with that embedding. Settings problems and an empty prompt return a verdict that is not
 * private, with an Error set. A failed embedding or query returns private. Every path sets
 * LatencyMs from the start time taken in DetectPrivacy.
 */
#include <algorithm>

#include "llm/reply.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "privacy/pinecone.h"
#include "privacy/privacy.h"

namespace privacy {

namespace {

using Clock = std::chrono::steady_clock;

// Byte budget of the snippet that is embedded; only the start of the prompt is compared.
constexpr size_t kSnippetBytes = 200;
constexpr int kDefaultDimension = 384;
// Number of nearest entries asked of the query.
constexpr int kTopK = 3;
// A match counts when its score is at or above this value, and one counting match makes the prompt
// private.
constexpr double kThreshold = 0.35;

int64_t millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Length of the UTF-8 sequence that starts at `s[i]`: 0 when it is not a
// complete, valid one (a stray byte then stands alone).
size_t sequenceLength(std::string_view s, size_t i) {
  // Classifies the lead byte by its high bits: 0xxxxxxx gives one byte, 110xxxxx two, 1110xxxx
  // three and 11110xxx four; a continuation byte or any other byte gives 0. For the following
  // bytes only the continuation pattern is checked, not the decoded value.
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// At most `limit` bytes of the text, never ending inside a character: half a
// character would make the request body invalid UTF-8.
std::string_view snippetOf(std::string_view text, size_t limit) {
  // Example: with limit 200 and a three-byte character starting at byte 199, end stops at 199 and
  // the snippet has 199 bytes. A byte that starts no valid sequence advances by one and may be
  // included.
  if (text.size() <= limit) return text;
  size_t end = 0;
  while (end < text.size()) {
    size_t n = std::max<size_t>(sequenceLength(text, end), 1);
    if (end + n > limit) break;
    end += n;
  }
  return text.substr(0, end);
}

DetectionResult detectViaPinecone(const platform::Context& ctx, std::string_view prompt, Clock::time_point start,
                                  const store::UserPrefs& prefs, const DetectorOptions& options) {
  DetectionResult r;
  r.Method = "knowledge_base";
  // Every early return goes through done, so LatencyMs covers the time spent up to that return.
  auto done = [&]() {
    r.LatencyMs = millisSince(start);
    return r;
  };

  std::string_view trimmed = platform::TrimSpace(prompt);
  if (trimmed.empty()) {
    r.Error = "empty prompt";
    // A blank prompt makes no network call and is reported with an error but not as private.
    return done();
  }
  std::string_view snippet = snippetOf(trimmed, kSnippetBytes);

  std::string_view apiKey = platform::TrimSpace(prefs.PrivacyVectorDbAPIKey);
  std::string_view host = platform::TrimSpace(prefs.PrivacyVectorDbHost);
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  std::string_view ns = platform::TrimSpace(prefs.PrivacyVectorDbNamespace);
  // Peers may echo the key back in their error replies.
  auto shown = [&](const platform::Error& e) { return llm::reply::Redact(e.message(), apiKey); };

  int dimension = kDefaultDimension;
  // A failed statistics call does not stop the check; the default dimension is used for the
  // embedding instead.
  if (auto dim = pineconeGetIndexDimension(ctx, apiKey, host, options.stats_timeout)) {
    // A reply without a dimension yields 0, and pineconeInferenceEmbed then leaves the dimension
    // out of its request.
    dimension = *dim;
  } else {
    logging::ErrorLogger.Printf("[PRIVACY] Failed to detect index dimension: {} (using default 384)",
                                shown(dim.error()));
  }

  // From here on a failure means the check was asked for and could not
  // finish: the prompt stays local.
  auto embedding =
      pineconeInferenceEmbed(ctx, apiKey, options.inference_host, snippet, dimension, options.embed_timeout);
  if (!embedding) {
    std::string why = shown(embedding.error());
    logging::ErrorLogger.Printf("[PRIVACY] Pinecone embedding failed: {}", why);
    r.IsPrivate = true;
    r.Error = "embedding error: " + why;
    return done();
  }

  auto matches = pineconeQuery(ctx, apiKey, host, kTopK, ns, *embedding, options.query_timeout);
  if (!matches) {
    std::string why = shown(matches.error());
    logging::ErrorLogger.Printf("[PRIVACY] Pinecone query failed: {}", why);
    r.IsPrivate = true;
    r.Error = "query error: " + why;
    return done();
  }

  // Score keeps the best score even when it is below the threshold; since it starts at 0, it never
  // goes negative. Example: scores 0.5, 0.3 and 0.1 give Matches 1, Score 0.5 and IsPrivate true;
  // scores 0.3 and 0.2 give Matches 0 and not private.
  for (const auto& m : *matches) {
    if (m.Score >= kThreshold) ++r.Matches;
    r.Score = std::max(r.Score, m.Score);
  }
  r.IsPrivate = r.Matches > 0;
  r.LatencyMs = millisSince(start);
  logging::InfoLogger.Printf(
      "[PRIVACY] Pinecone check: snippet={} chars, best_score={:.3f}, matches={}, is_private={}, latency={}ms",
      snippet.size(), r.Score, r.Matches, r.IsPrivate, r.LatencyMs);
  return r;
}

DetectionResult detectViaKnowledgeBase(const platform::Context& ctx, std::string_view prompt,
                                       Clock::time_point start, const store::UserPrefs& prefs,
                                       const DetectorOptions& options) {
  // Only the exact type "pinecone_cloud" is handled; any other type gives a verdict that is not
  // private, with an error naming the type.
  if (prefs.PrivacyVectorDbType == "pinecone_cloud") return detectViaPinecone(ctx, prompt, start, prefs, options);
  DetectionResult r;
  r.Method = "knowledge_base";
  r.Error = fmt::format("vector DB type '{}' not yet supported", prefs.PrivacyVectorDbType);
  r.LatencyMs = millisSince(start);
  return r;
}

}  // namespace

// Requires priority "privacy". For "llm_judge" only the judge model is checked. For
// "knowledge_base" the routing target, routing model, database type, index and host must all be
// non-empty, and the API key is required only for "pinecone_cloud". Any other method is
// incomplete. Values are only tested for emptiness; they are not trimmed.
bool IsPrivacyConfigComplete(const store::UserPrefs& p) {
  if (p.Priority != "privacy") return false;
  if (p.PrivacyDetectionMethod == "llm_judge") return !p.PrivacyJudgeModelID.empty();
  if (p.PrivacyDetectionMethod != "knowledge_base") return false;
  if (p.PrivacyRoutingTarget.empty() || p.PrivacyRoutingModelID.empty() || p.PrivacyVectorDbType.empty()) return false;
  if (p.PrivacyVectorDbType == "pinecone_cloud" && p.PrivacyVectorDbAPIKey.empty()) return false;
  return !p.PrivacyVectorDbIndex.empty() && !p.PrivacyVectorDbHost.empty();
}

DetectionResult DetectPrivacy(const platform::Context& ctx, std::string_view prompt, const store::UserPrefs& prefs,
                              const DetectorOptions& options) {
  auto start = Clock::now();
  // The result reports the configured method, which may be empty, and is not private.
  if (!IsPrivacyConfigComplete(prefs)) {
    DetectionResult r;
    r.Method = prefs.PrivacyDetectionMethod;
    r.Error = "privacy config incomplete";
    r.LatencyMs = millisSince(start);
    return r;
  }
  // This method passes the config check but has no detector behind it, so it answers not private
  // with an error.
  if (prefs.PrivacyDetectionMethod == "llm_judge") {
    DetectionResult r;
    r.Method = "llm_judge";
    r.Error = "llm_judge not yet implemented";
    r.LatencyMs = millisSince(start);
    return r;
  }
  return detectViaKnowledgeBase(ctx, prompt, start, prefs, options);
}

}  // namespace privacy
