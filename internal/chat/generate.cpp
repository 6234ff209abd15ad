// POST /v1/generate.

#include "chat/generate.h"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "chat/caller.h"
#include "chat/http.h"
#include "chat/custom.h"
#include "chat/local.h"
#include "chat/pipeline.h"
#include "chat/pool.h"
#include "chat/privacy.h"
#include "chat/records.h"
#include "chat/text.h"
#include "chat/forwarders.h"
#include "chat/services.h"
#include "chat/server_full.h"
#include "llm/client.h"
#include "llm/reply.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "privacy/privacy.h"
#include "router/router.h"
#include "selection/prompt_estimate.h"
#include "store/custom_models.h"
#include "store/interactions.h"

namespace chat {

namespace {

using Clock = std::chrono::steady_clock;

// The request as the records of the chat pipeline describe one.
struct generateCall {
  // The pipeline state is filled so that the chat pipeline's record builders and helpers can be
  // reused for this route.
  chatPipelineState st;  // user, session, request id, prompt and classification
  GenerateRequest req;
  // The steady time measures latency, and startedAt stamps the stored record.
  Clock::time_point started;
  platform::SysTime startedAt;
};

// The chat form of the prompt, a single user message carrying the request's caps, used when a
// local server is called.
ChatCompletionRequest oneUserMessage(const generateCall& g) {
  ChatCompletionRequest r;
  r.Messages.push_back({"user", g.req.prompt, {}, {}, {}, {}});
  r.MaxTokens = g.req.maxTokens;
  r.Temperature = g.req.temperature;
  return r;
}

// Store failures are ignored, and without a store nothing is written.
void insertQuietly(Services& s, const store::UserInteraction& rec) {
  if (s.Store) (void)store::InsertUserInteraction(*s.Store, rec);
}

void answerPrivate(RequestContext& c, const std::string& model, const std::string& text) {
  // The privacy replies use the {model, response, done} shape, not the route's usual llm_used/text
  // reply.
  c.OrderedJSON(200, nlohmann::ordered_json{{"model", model}, {"response", text}, {"done", true}});
}

enum class privacyOutcome { kAnswered, kRouteBalanced };

// kRouteBalanced first switches the request's priority to "balanced" and lets normal routing
// answer. kAnswered means the client already has its reply, success or failure.
privacyOutcome privacyBranch(Services& s, RequestContext& c, generateCall& g) {
  auto balanced = [&g] {
    g.req.prefs.Priority = "balanced";
    return privacyOutcome::kRouteBalanced;
  };
  // An unreadable preferences record is treated as empty preferences.
  store::UserPrefs stored = store::GetUserPrefs(*s.Store, g.st.userID).value_or(store::UserPrefs{});
  if (!privacy::IsPrivacyConfigComplete(stored)) {
    logging::InfoLogger.Printf("[PRIVACY-V1] Config incomplete, falling back to balanced");
    return balanced();
  }
  privacy::DetectionResult r = privacy::DetectPrivacy(c.Context(), g.req.prompt, stored, PrivacyDetectorOptions());
  logging::InfoLogger.Printf("[PRIVACY-V1] Detection result: is_private={} score={:.3f} method={} err={}", r.IsPrivate,
                             r.Score, r.Method, r.Error);
  // A check that did not complete (a judge user's among them: this route has
  // no judge) counts as private.
  const bool incomplete = !r.Error.empty();
  // Only a check that completed and found nothing private leaves the privacy route.
  if (!r.IsPrivate && !incomplete) {
    logging::InfoLogger.Printf("[PRIVACY-V1] No private data detected, falling back to balanced");
    return balanced();
  }
  // The prompt is counted as estimated tokens, but the completion below is counted in words.
  const int64_t P = estimateTokensFromText(g.req.prompt);

  // Any target other than "custom", empty included, goes to the local Ollama server with the
  // stored model id.
  if (stored.PrivacyRoutingTarget != "custom") {
    const std::string& model = stored.PrivacyRoutingModelID;
    logging::InfoLogger.Printf("[PRIVACY-V1] Routing to local model: {}", model);
    forwardResult f = forwardToOllamaGenerate(c.Context(), model, g.req.prompt);
    // The local forwarder reports a status of 300 or more as an ordinary answer, so both that
    // status and a transport error count as failures here.
    if (!f.ok() || f.status >= 300) {
      logging::ErrorLogger.Printf("[PRIVACY-V1] local model error: {}",
                                  f.ok() ? fmt::format("status {}", f.status) : f.error);
      answerPrivacyFailure(c, f.status);
      return privacyOutcome::kAnswered;
    }
    answerPrivate(c, "Privacy-Local/" + model, f.text);
    // This record carries 0 for total tokens, latency and cost, and its time is taken after the
    // answer.
    insertQuietly(s, answeredInteraction(g.st, {model, "Privacy-Local", f.text, P, countWords(f.text), 0, 0, 0, true,
                                                platform::Now()}));
    return privacyOutcome::kAnswered;
  }

  auto m = store::GetUserCustomModelWithKey(*s.Store, g.st.userID, stored.PrivacyRoutingModelID);
  if (!m) {
    logging::ErrorLogger.Printf("[PRIVACY-V1] Failed to load custom model {}: {}", stored.PrivacyRoutingModelID,
                                m.error().message());
    // A completed check that found private data falls back to balanced routing when the custom
    // model cannot be loaded. Only an incomplete check is refused with 'unavailable'.
    if (!incomplete) return balanced();
    answerPrivacyUnavailable(c, "privacy check did not complete (" + r.Error + ") and the custom model is unavailable");
    return privacyOutcome::kAnswered;
  }
  logging::InfoLogger.Printf("[PRIVACY-V1] Routing to custom model: {}", m->ModelID);
  auto callStarted = Clock::now();
  platform::SysTime callStartedAt = platform::Now();
  // The chat form holds only the prompt, without the request's max_tokens or temperature.
  ChatCompletionRequest chat;
  chat.Messages.push_back({"user", g.req.prompt, {}, {}, {}, {}});
  forwardResult f = forwardToCustomModel(c.Context(), *m, g.req.prompt, chat);
  if (!f.ok()) {
    // The error text is redacted with the endpoint key as well as the body, since it may echo the
    // key.
    logging::ErrorLogger.Printf("[PRIVACY-V1] custom model error: {} body={}", llm::reply::Redact(f.error, m->APIKey),
                                quotedUpstreamBody(f.body, m->APIKey));
    answerPrivacyFailure(c, f.status);
    return privacyOutcome::kAnswered;
  }
  int64_t latency = millisSince(callStarted);
  answerPrivate(c, "Privacy/" + m->ModelID, f.text);
  store::UserInteraction rec =
      answeredInteraction(g.st, {m->ModelID, "Privacy-Custom", f.text, P, countWords(f.text), 0, latency, 0, true,
                                 callStartedAt});
  // The timing figures that answeredInteraction derived are set to zero after it runs.
  rec.TimeToFirstTokenMs = 0;
  rec.OutputTokensPerSecond = 0;
  insertQuietly(s, rec);
  return privacyOutcome::kAnswered;
}

struct chosenModel {
  std::string modelID;
  std::string provider;
  std::optional<CandidateModel> local;  // the basic shortcut's candidate
};

// The user's smallest local model for a basic prompt.
std::optional<chosenModel> basicShortcut(Services& s, RequestContext& c, const generateCall& g) {
  // Applies only to prompts classified "basic", and only when both the store and the keys are
  // present.
  if (g.st.category != "basic" || !s.Store || !s.keys) return std::nullopt;
  auto pool = generateCandidatesForUser(s, c.Context(), g.st.userID);
  if (!pool) return std::nullopt;
  std::vector<CandidateModel> locals;
  std::copy_if(pool->begin(), pool->end(), std::back_inserter(locals), [](const CandidateModel& m) { return m.IsLocal; });
  if (locals.empty()) return std::nullopt;
  // Smallest by ParameterSize; on a tie min_element keeps the first in pool order. With sizes 7,
  // 3, 3 the first model of size 3 wins.
  auto smallest = std::min_element(locals.begin(), locals.end(), [](const CandidateModel& a, const CandidateModel& b) {
    return a.ParameterSize < b.ParameterSize;
  });
  // The modelID is "provider/model", which is the form the router returns.
  chosenModel out{smallest->Provider + "/" + smallest->ModelID, smallest->Provider, *smallest};
  logging::InfoLogger.Printf("[BASIC-BYPASS] Routing basic prompt to smallest local model: {}", out.modelID);
  return out;
}

// The provider client serves no local models: a local choice (the basic
// shortcut's, or a router pick on a local runtime) goes to its own server.
localCall generateWith(Services& s, RequestContext& c, const generateCall& g, const chosenModel& m) {
  // The basic shortcut's candidate carries its Source on to the local call.
  if (m.local) {
    return callLocalModel(s, c.Context(), g.st.userID, m.local->Provider, m.local->ModelID, m.local->Source,
                          g.req.prompt, oneUserMessage(g));
  }
  // A router pick whose provider the local forwarders serve is sent to its local server with an
  // empty source.
  if (auto [provider, model] = resolveProviderAndModel(m.modelID, {}); servedByLocalForwarders(provider)) {
    return callLocalModel(s, c.Context(), g.st.userID, provider, model, "", g.req.prompt, oneUserMessage(g));
  }
  // Without a provider client the call fails with an error rather than crashing.
  if (!s.llm) return {platform::Fail("provider client not configured")};
  auto r = s.llm->Generate(c.Context(), m.modelID, g.st.userID, g.req.prompt, g.req.maxTokens, g.req.temperature,
                           nullptr, false);
  endIfServerFull(r);
  if (!r) return {std::unexpected(r.error())};
  return {std::move(r->Text)};
}

}  // namespace

GenerateRequest parseGenerateRequest(const nlohmann::json& body) {
  GenerateRequest r;
  // A missing member takes its default: empty texts, false flags, and a temperature of 0.
  r.prompt = textMember(body, "prompt").value_or("");
  r.userID = textMember(body, "user_id").value_or("");
  // Preferences are read only when "prefs" is a JSON object.
  if (auto it = body.find("prefs"); it != body.end() && it->is_object()) {
    r.prefs.OnlyLocal = boolMember(*it, "only_local").value_or(false);
    r.prefs.OnlyFree = boolMember(*it, "only_free").value_or(false);
    r.prefs.Priority = textMember(*it, "priority").value_or("");
  }
  if (auto n = numberMember(body, "max_tokens")) {
    // Far outside the integers a cap can be: no cap.
    r.maxTokens = std::isfinite(*n) && std::abs(*n) < 9e18 ? static_cast<int64_t>(*n) : 0;
  }
  r.temperature = numberMember(body, "temperature").value_or(0);
  return r;
}

void handleV1Generate(Services& s, RequestContext& c) {
  auto body = c.Body();
  if (!body) {
    c.JSON(400, {{"error", body.error().message()}});
    return;
  }
  auto doc = decodeJSONObject(*body);
  if (!doc) {
    c.JSON(400, {{"error", doc.error().message()}});
    return;
  }
  generateCall g;
  g.req = parseGenerateRequest(*doc);
  chatPipelineState& st = g.st;
  // The user id comes first from the key check, then from the body's user_id, then from the
  // X-User-ID header.
  st.userID = GetUserIDFromContext(c);
  if (st.userID.empty()) st.userID = g.req.userID;
  if (st.userID.empty()) st.userID = c.Header("X-User-ID");
  st.prompt = g.req.prompt;
  selection::PromptEstimate est = selection::DetectCategoryAndComplexity(g.req.prompt);
  st.category = est.Category;
  st.complexity = est.Complexity;
  st.requestID = generateRequestID();
  st.sessionID = c.Header("X-Session-ID");
  // With no session header, the user id serves as the session.
  if (st.sessionID.empty()) st.sessionID = st.userID;
  g.started = Clock::now();
  g.startedAt = platform::Now();

  // The privacy route needs the store for the user's preferences and models.
  if (g.req.prefs.Priority == "privacy" && s.Store) {
    if (privacyBranch(s, c, g) == privacyOutcome::kAnswered) return;
  }

  chosenModel chosen = basicShortcut(s, c, g).value_or(chosenModel{});
  // The router is asked only when the basic shortcut chose nothing.
  if (chosen.modelID.empty() && s.rt) {
    auto routed = s.rt->RouteWithPrefs(g.req.prompt, "auto", st.userID, g.req.prefs);
    if (routed && !routed->empty()) {
      chosen.modelID = *routed;
      // The provider is the text before the first "/", or the whole id when it has none:
      // "openai/gpt-4o" gives "openai".
      chosen.provider = chosen.modelID.substr(0, chosen.modelID.find('/'));
    }
  }
  // When neither the shortcut nor the router chose a model, the request goes to the fixed
  // "test-model" id with provider "test".
  if (chosen.modelID.empty()) chosen = {"test-model", "test", std::nullopt};

  localCall call = generateWith(s, c, g, chosen);
  auto& answer = call.text;
  // Latency runs from the request's start, so routing and the privacy check are included.
  int64_t latency = millisSince(g.started);
  if (!answer) logging::ErrorLogger.Printf("v1 generate error: {}", answer.error().message());

  // Failures are recorded as well, with the success flag false and the error message set.
  if (s.Store) {
    std::string text = answer ? *answer : std::string();
    store::UserInteraction rec =
        answeredInteraction(st, {chosen.modelID, chosen.provider, text, estimateTokensFromText(g.req.prompt),
                                 countWords(text), 0, latency, 0, answer.has_value(), g.startedAt});
    if (!answer) rec.ErrorMessage = answer.error().message();
    if (auto w = store::InsertUserInteraction(*s.Store, rec); !w) {
      logging::ErrorLogger.Printf("Failed to log interaction: {}", w.error().message());
    }
  }
  // A missing local runtime gets a 503 with detail. Any other failure gets a bare 500 carrying
  // only the request id.
  if (!answer && call.unreachable) {
    // No local runtime to ask: the machine lacks it, which no retry of the generation mends.
    c.JSON(503, {{"error", "local model runtime unavailable"},
                 {"detail", answer.error().message()},
                 {"request_id", st.requestID}});
    return;
  }
  if (!answer) {
    c.JSON(500, {{"error", "generation failed"}, {"request_id", st.requestID}});
    return;
  }
  // The success reply names the model used and echoes the request and session ids.
  c.OrderedJSON(200, nlohmann::ordered_json{{"llm_used", chosen.modelID},
                                            {"text", *answer},
                                            {"request_id", st.requestID},
                                            {"session_id", st.sessionID},
                                            {"latency_ms", latency}});
}

}  // namespace chat
