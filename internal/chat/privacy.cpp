// The privacy step of the chat intake and its answers: the judge with the
// local-preferred answer, and the detector with the routing model's answer.

#include "chat/privacy.h"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <mutex>

#include "chat/custom.h"
#include "chat/pool.h"
#include "chat/records.h"
#include "chat/stream.h"
#include "chat/text.h"
#include "chat/forwarders.h"
#include "chat/privacy_judge.h"
#include "chat/services.h"
#include "llm/reply.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "selection/prompt_ranking.h"
#include "store/interactions.h"

namespace chat {

namespace {

using Clock = std::chrono::steady_clock;

// Guards the detector settings that every privacy check reads and only the testing setter
// replaces. The getter returns them by value under this lock, so a check already running keeps the
// settings it started with.
std::mutex detectorMu;  // guards detectorOptions
privacy::DetectorOptions detectorOptions;

// Each false return of judgeRoute and detectorRoute passes through here, so ordinary routing sees
// the priority "balanced" instead of "privacy".
void fallBack(chatPipelineState& st) { st.prefs.Priority = "balanced"; }

// The answer of a privacy route, replayed when a stream was asked, else the plain
// completion; then `rec`, a failed write ignored. Streamed or not, the answer has
// the same record: a private answer is the user's own model's, never billed.
void answerPrivately(Services& s, RequestContext& c, const chatPipelineState& st, const std::string& label,
                     const std::string& text, const store::UserInteraction& rec) {
  // The record is copied so that an interrupted stream can set its error on the copy while the
  // caller's record stays as given.
  store::UserInteraction written = rec;
  // For a stream, replayTextAnswer decides the ending. kNotStreamed returns before the insert, so
  // nothing is recorded. kInterrupted records the answer with kStreamInterrupted as its error.
  if (st.request.Stream) {
    replayEnd end = replayTextAnswer(c, label, text);
    if (end == replayEnd::kNotStreamed) return;
    if (end == replayEnd::kInterrupted) written.ErrorMessage = kStreamInterrupted;
  } else {
    // The plain completion takes its prompt and completion counts from the record, and the total
    // is their sum. For example, 12 estimated prompt tokens and 30 output tokens give 42.
    int64_t P = rec.EstimatedTokens, C = rec.ActualOutputTokens;
    c.OrderedJSON(200, ToJSON(PlainCompletion(st.requestID, label, text, P, C, P + C)));
  }
  // Without a store nothing is recorded. The insert's result is dropped, so a failed write cannot
  // change the reply, which has already been sent.
  if (s.Store) (void)store::InsertUserInteraction(*s.Store, written);
}

// A candidate is local when it is flagged IsLocal or when its provider, trimmed and lower-cased,
// reads "local" or "ollama". For example, " Ollama " matches.
bool isLocalCandidate(const CandidateModel& c) {
  std::string p = platform::LowerASCII(platform::TrimSpace(c.Provider));
  return c.IsLocal || p == "local" || p == "ollama";
}

// The best local candidate ranked "local_first" for the prompt; empty when none.
std::string bestLocalCandidate(Services& s, RequestContext& c, const chatPipelineState& st) {
  // An empty id here sends the caller on to the custom models, so a missing store or key store, or
  // a failed pool, only skips the local choice.
  if (!s.Store || !s.keys) return {};
  auto pool = generateCandidatesForUser(s, c.Context(), st.userID);
  if (!pool) return {};
  std::vector<CandidateModel> locals;
  std::copy_if(pool->begin(), pool->end(), std::back_inserter(locals), isLocalCandidate);
  if (locals.empty()) return {};
  // Only the local candidates are ranked, always under "local_first" whatever the user's own
  // priority is. The first ranked candidate is the choice.
  auto ranked = selection::ExplainRankedCandidatesWithPrompt(locals, st.prompt, st.category, "local_first",
                                                             st.complexity, st.prefs.MLWeight);
  return ranked.Candidates.empty() ? std::string() : ranked.Candidates.front().ModelID;
}

// word names the route and starts the reply's model label, as in "Privacy-Local/<model>". modelID
// is what the record stores.
struct privateAnswer {
  std::string word;  // "Privacy-Local" or "Privacy-Custom"
  std::string modelID;
  std::string text;
};

// Loads the user's custom model together with its key, then forwards the prompt and the original
// request. A load failure or a forward failure gives nullopt, so the caller can try something
// else.
std::optional<privateAnswer> askCustom(Services& s, RequestContext& c, const chatPipelineState& st,
                                       const std::string& id) {
  auto m = store::GetUserCustomModelWithKey(*s.Store, st.userID, id);
  if (!m) return std::nullopt;
  forwardResult r = forwardToCustomModel(c.Context(), *m, st.prompt, st.request);
  if (!r.ok()) return std::nullopt;
  return privateAnswer{"Privacy-Custom", m->ModelID, std::move(r.text)};
}

std::optional<privateAnswer> askChoice(Services& s, RequestContext& c, const chatPipelineState& st,
                                       const std::string& choice) {
  // A choice that normalizes to a custom-model id goes to that custom model when a store exists,
  // and the ranked id is kept as modelID. Otherwise the choice is sent to Ollama, where a status
  // of 300 or more counts as no answer, just like a transport error.
  std::string customID = normalizeCustomModelID(choice);
  if (!customID.empty() && s.Store) {
    auto a = askCustom(s, c, st, customID);
    if (a) a->modelID = choice;
    return a;
  }
  forwardResult r = forwardToOllamaGenerate(c.Context(), choice, st.prompt);
  if (!r.ok() || r.status >= 300) return std::nullopt;
  return privateAnswer{"Privacy-Local", choice, std::move(r.text)};
}

// The user's custom models are tried in sortByValidatedLatency order. The first one that answers
// wins, and a failing model only moves the loop on to the next.
std::optional<privateAnswer> askCustomModelsInTurn(Services& s, RequestContext& c, const chatPipelineState& st) {
  if (!s.Store) return std::nullopt;
  auto models = store::GetUserCustomModels(*s.Store, st.userID);
  if (!models) return std::nullopt;
  sortByValidatedLatency(*models);
  for (const store::UserCustomModel& m : *models) {
    if (auto a = askCustom(s, c, st, m.ModelID)) return a;
  }
  return std::nullopt;
}

// The routing model of the detector path on the local Ollama server.
bool privacyLocalAnswer(Services& s, RequestContext& c, const chatPipelineState& st) {
  // Always returns true. A failure writes the 502 itself, so on this path the prompt never goes
  // back to ordinary routing.
  const std::string& model = st.prefs.PrivacyRoutingModelID;
  logging::InfoLogger.Printf("[PRIVACY] Routing to local model: {}", model);
  forwardResult r = forwardToOllamaGenerate(c.Context(), model, st.prompt);
  if (!r.ok() || r.status >= 300) {
    logging::ErrorLogger.Printf("[PRIVACY] local model error: {}",
                                r.ok() ? fmt::format("status {}", r.status) : r.error);
    answerPrivacyFailure(c, r.status);
    return true;
  }
  // Both token counts are estimated from the texts, the prompt and the model's answer.
  int64_t P = estimateTokensFromText(st.prompt), C = estimateTokensFromText(r.text);
  // This answer's record carries no timings.
  store::UserInteraction rec = answeredInteraction(st, {model, "Privacy-Local", r.text, P, C, P + C, 0, 0, true,
                                                        platform::Now()});
  answerPrivately(s, c, st, "Privacy-Local/" + model, r.text, rec);
  return true;
}

// The routing model of the detector path as one of the user's custom models.
void privacyCustomAnswer(Services& s, RequestContext& c, const chatPipelineState& st,
                         const store::UserCustomModelWithKey& m) {
  logging::InfoLogger.Printf("[PRIVACY] Routing to custom model: {}", m.ModelID);
  // The steady clock measures latency. The system time is the start stored in the record.
  auto started = Clock::now();
  platform::SysTime startedAt = platform::Now();
  forwardResult r = forwardToCustomModel(c.Context(), m, st.prompt, st.request);
  if (!r.ok()) {
    // The error and the upstream body are logged with the model's API key redacted.
    logging::ErrorLogger.Printf("[PRIVACY] custom model error: {} body={}", llm::reply::Redact(r.error, m.APIKey),
                                quotedUpstreamBody(r.body, m.APIKey));
    // A failure sends the 502 with the upstream status and writes no record.
    answerPrivacyFailure(c, r.status);
    return;
  }
  // The latency is taken after the forward returns, in milliseconds since the steady start.
  int64_t latency = millisSince(started);
  int64_t P = estimateTokensFromText(st.prompt), C = estimateTokensFromText(r.text);
  store::UserInteraction rec =
      answeredInteraction(st, {m.ModelID, "Privacy-Custom", r.text, P, C, P + C, latency, 0, true, startedAt});
  answerPrivately(s, c, st, "Privacy/" + m.ModelID, r.text, rec);
}

// A judge error keeps the prompt local: the request is answered by a local or custom model, or
// refused with a 502, and the result is always true. A "regular" verdict, or a "local" verdict
// that no local or custom model can serve, falls back to balanced and returns false.
bool judgeRoute(Services& s, RequestContext& c, chatPipelineState& st) {
  privacyJudgeDecision d = decidePrivacyRouteWithJudge(s, c.Context(), st.userID, st.prompt, st.prefs);
  if (!d.error.empty()) {
    // The judge could not tell: the prompt is kept local rather than risked in the cloud.
    logging::InfoLogger.Printf("[PRIVACY-JUDGE] Decision failed, keeping the prompt local: {}", d.error);
    if (handlePrivacyLocalPreferredChat(s, c, st)) return true;
    logging::InfoLogger.Printf("[PRIVACY-JUDGE] No usable local/custom model route for an undecided prompt");
    // The 502's details quote the judge's error, so the client can see why no answer came.
    answerPrivacyUnavailable(c, "privacy judge failed (" + d.error + ") and no local or custom model answered");
    return true;
  }
  if (!d.local) {
    logging::InfoLogger.Printf("[PRIVACY-JUDGE] Judge selected regular routing. reason={}", truncateForLog(d.reason, 200));
    fallBack(st);
    return false;
  }
  logging::InfoLogger.Printf("[PRIVACY-JUDGE] Judge selected local routing. reason={}", truncateForLog(d.reason, 200));
  if (handlePrivacyLocalPreferredChat(s, c, st)) return true;
  logging::InfoLogger.Printf("[PRIVACY-JUDGE] No usable local/custom model route, falling back to balanced priority");
  fallBack(st);
  return false;
}

bool detectorRoute(Services& s, RequestContext& c, chatPipelineState& st) {
  // With incomplete privacy settings the detector is never run.
  if (!privacy::IsPrivacyConfigComplete(st.prefs)) {
    logging::InfoLogger.Printf("[PRIVACY] Config incomplete, falling back to balanced priority");
    fallBack(st);
    return false;
  }
  // The detector runs with a snapshot of the shared options taken under detectorMu.
  privacy::DetectionResult r = privacy::DetectPrivacy(c.Context(), st.prompt, st.prefs, PrivacyDetectorOptions());
  logging::InfoLogger.Printf(
      "[PRIVACY] Detection result: is_private={} score={:.3f} matches={} method={} latency={}ms err={}", r.IsPrivate,
      r.Score, r.Matches, r.Method, r.LatencyMs, r.Error);
  // A check that did not complete counts as private.
  const bool incomplete = !r.Error.empty();
  if (!r.IsPrivate && !incomplete) {
    logging::InfoLogger.Printf("[PRIVACY] No private data detected, falling back to balanced priority");
    fallBack(st);
    return false;
  }
  // Any target other than exactly "custom" goes to the Ollama routing model. That path answers or
  // sends the 502 itself.
  if (st.prefs.PrivacyRoutingTarget != "custom") return privacyLocalAnswer(s, c, st);
  // The custom target is loaded with its key, using the routing model id from the preferences.
  auto m = store::GetUserCustomModelWithKey(*s.Store, st.userID, st.prefs.PrivacyRoutingModelID);
  if (m) {
    privacyCustomAnswer(s, c, st, *m);
    return true;
  }
  logging::ErrorLogger.Printf("[PRIVACY] Failed to load custom model {}: {}", st.prefs.PrivacyRoutingModelID,
                              m.error().message());
  // Only an incomplete check ends in a 502 at this point. A completed check that found private
  // data falls back to balanced when the custom model cannot be loaded.
  if (incomplete) {
    answerPrivacyUnavailable(c, "privacy check did not complete (" + r.Error + ") and the custom model is unavailable");
    return true;
  }
  fallBack(st);
  return false;
}

}  // namespace

privacy::DetectorOptions PrivacyDetectorOptions() {
  std::lock_guard lock(detectorMu);
  return detectorOptions;
}

// Replaces the options under the lock. Checks that start afterwards see the new options.
void SetPrivacyDetectorOptionsForTesting(privacy::DetectorOptions options) {
  std::lock_guard lock(detectorMu);
  detectorOptions = std::move(options);
}

void answerPrivacyFailure(RequestContext& c, int status) {
  // The status field carries whatever status the failed forward reported.
  c.JSON(502, {{"error", "privacy model request failed"}, {"status", status}});
}

void answerPrivacyUnavailable(RequestContext& c, std::string_view reason) {
  // The status is 0 here, and the reason goes into "details".
  c.JSON(502, {{"error", "privacy model request failed"}, {"status", 0}, {"details", std::string(reason)}});
}

void sortByValidatedLatency(std::vector<store::UserCustomModel>& models) {
  // Models with a latency above 0 come first, in ascending order of latency. Models with a latency
  // of 0 or less come after them, ordered by ModelID. For example, x (300 ms), y (0) and z (80 ms)
  // sort as z, x, y. std::sort is not stable, so models with equal latency may come in any order.
  std::sort(models.begin(), models.end(), [](const store::UserCustomModel& a, const store::UserCustomModel& b) {
    bool am = a.LastValidatedLatencyMs > 0, bm = b.LastValidatedLatencyMs > 0;
    if (am != bm) return am;
    if (am) return a.LastValidatedLatencyMs < b.LastValidatedLatencyMs;
    return a.ModelID < b.ModelID;
  });
}

bool handlePrivacyLocalPreferredChat(Services& s, RequestContext& c, const chatPipelineState& st) {
  // Both clocks start before the ranking, so the recorded latency includes choosing the model as
  // well as the forward.
  auto started = Clock::now();
  platform::SysTime startedAt = platform::Now();
  std::optional<privateAnswer> a;
  // The ranked local choice is tried first. When there is no choice, or the choice fails, the
  // custom models are tried in latency order.
  if (std::string choice = bestLocalCandidate(s, c, st); !choice.empty()) a = askChoice(s, c, st, choice);
  if (!a) a = askCustomModelsInTurn(s, c, st);
  // Nothing has been written at this point, so a false result lets the caller still answer the
  // request.
  if (!a) return false;

  int64_t latency = millisSince(started);
  int64_t P = estimateTokensFromText(st.prompt), C = estimateTokensFromText(a->text);
  store::UserInteraction rec =
      answeredInteraction(st, {a->modelID, a->word, a->text, P, C, P + C, latency, 0, true, startedAt});
  // The reply's label is the route word, a slash and the model id, for example
  // "Privacy-Custom/m1".
  answerPrivately(s, c, st, a->word + "/" + a->modelID, a->text, rec);
  return true;
}

bool chatPrivacyRoute(Services& s, RequestContext& c, chatPipelineState& st) {
  // Only the exact priority "privacy" enters this step, and the match is case-sensitive. The
  // method is compared case-insensitively with "llm_judge". Any other method, including an empty
  // one, uses the detector.
  if (st.prefs.Priority != "privacy") return false;
  if (platform::EqualFoldASCII(st.prefs.PrivacyDetectionMethod, "llm_judge")) return judgeRoute(s, c, st);
  return detectorRoute(s, c, st);
}

}  // namespace chat
