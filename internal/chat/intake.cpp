// Intake of a chat request: read and bind the body, attribute it to a user and
// session, classify the prompt, apply the user's preferences and decide between
// automatic and explicit routing.

#include "chat/caller.h"
#include "chat/custom.h"
#include "chat/pipeline.h"
#include "chat/privacy.h"
#include "chat/services.h"
#include "chat/text.h"
#include "chat/tools.h"
#include "eventloop/fiber.h"
#include "eventloop/loop_step.h"
#include "llm/reply.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "store/prefs.h"

namespace chat {

namespace {

constexpr std::string_view kBindFix =
    "Use proper JSON with quoted keys/values. From PowerShell, use: $body = @{model='auto'; "
    "messages=@(@{role='user'; content='your question'})} | ConvertTo-Json -Depth 5";

// The key the caller presented ("Bearer <key>", else "X-API-Key"), to keep it out of the log.
std::string presentedKey(const RequestContext& c) {
  std::string auth(platform::TrimSpace(c.Header("Authorization")));
  if (auto blank = auth.find_last_of(" \t"); blank != std::string::npos) return auth.substr(blank + 1);
  return std::string(platform::TrimSpace(c.Header("X-API-Key")));
}

void answerUnbound(RequestContext& c, std::string_view body, const platform::Error& why) {
  // The log outlives the request and is no place for its prompt or key: a bounded front, key removed.
  logging::ErrorLogger.Printf("chat/completions JSON parse failed: {}; raw={}", why.message(),
                              llm::reply::Cut(body, presentedKey(c)));
  c.JSON(400, {{"error", "Invalid JSON in request body. Ensure all JSON keys and string values are properly quoted."},
               {"details", why.message()},
               {"raw_body", std::string(body)},
               {"fix", std::string(kBindFix)}});
}

// The prompt as one text, and step 3: its classification.
void classifyPrompt(Services& s, chatPipelineState& st) {
  st.prompt = buildPrompt(st.request.Messages);
  if (logging::DebugLogger.Enabled()) {
    logging::DebugLogger.Printf("[DEBUG-PROMPT] request_id={} user_id={} prompt={}", st.requestID, st.userID,
                                truncateForLog(st.prompt, 500));
  }
  st.lastUserMessage = extractLastUserMessage(st.request.Messages);
  st.needsTools = requestRequiresTools(st.lastUserMessage, st.request);
  PromptClass cls = detectRecommendCategoryAndComplexity(s.rt.get(), st.lastUserMessage);
  st.category = std::move(cls.category);
  st.complexity = cls.complexity;
  st.usedV3 = cls.usedV3;
  st.v3Category = std::move(cls.v3Category);
  if (logging::DebugLogger.Enabled()) {
    logging::DebugLogger.Printf("[DEBUG-CATEGORIZE] request_id={} last_user_msg={} category={} complexity={:.3f} v3={}",
                                st.requestID, truncateForLog(st.lastUserMessage, 200), st.category, st.complexity,
                                st.usedV3);
  }
  if (st.needsTools) logging::InfoLogger.Printf("[TOOLS] request_id={} tool-capable routing enabled", st.requestID);
}

}  // namespace

int64_t cappedMaxTokens(int64_t requested, int64_t userLimit) {
  if (userLimit > 0 && (requested == 0 || requested > userLimit)) return userLimit;
  return requested;
}

bool chatIntake(Services& s, RequestContext& c, chatPipelineState& st) {
  // Step 1: read and bind.
  auto body = c.Body();
  if (!body) {
    c.JSON(400, {{"error", body.error().message()}});
    return true;
  }
  bool converted = c.Get(kConvertedRequestKey) != nullptr;
  auto bound = eventloop::OffLoopIfLarge(body->size(), [&] {
    return BindChatCompletionRequest(*body, platform::kMaxJSONDepth + (converted ? kConversionExtraDepth : 0));
  });
  if (!bound) {
    // The answer quotes the whole body back.
    eventloop::OffLoopIfLarge(body->size(), [&] { answerUnbound(c, *body, bound.error()); });
    return true;
  }
  st.request = std::move(*bound);
  // Blanks around the id are nobody's model name: trimmed once here, every later
  // step (validation, the provider's URL, the records) sees the same id.
  st.request.Model = std::string(platform::TrimSpace(st.request.Model));

  // Step 2: attribution.
  st.userID = GetUserIDFromContext(c);
  if (st.userID.empty()) st.userID = c.Header("X-User-ID");
  if (st.userID.empty()) st.userID = c.Query("user_id").value_or("");
  st.sessionID = c.Header("X-Session-ID");
  if (st.sessionID.empty()) st.sessionID = st.userID;
  st.requestID = generateRequestID();
  // The prompt is built and classified in one step, which a large body would
  // make longer than the loop may spend on it.
  eventloop::OffLoopIfLarge(body->size(), [&] { classifyPrompt(s, st); });

  // Step 4: a model text that addresses one of the user's custom models.
  if (customModelShortcut(s, c, st)) return true;

  // Step 5: preferences.
  if (s.Store) {
    if (auto prefs = store::GetUserPrefs(*s.Store, st.userID)) st.prefs = std::move(*prefs);
  }
  st.request.MaxTokens = cappedMaxTokens(st.request.MaxTokens, st.prefs.MaxResponseTokens);

  // Step 6: the privacy route. Its detectors and judges run models of their own.
  if (st.prefs.Priority == "privacy" && eventloop::OffLoop([&] { return chatPrivacyRoute(s, c, st); })) return true;

  // Step 7: routing decision.
  st.mode = determineMode(st.request.Model, st.request.ReasoningEffort);
  std::string_view trimmed = platform::TrimSpace(st.request.Model);
  st.autoRoute = st.request.Model.empty() || st.request.Model == "auto" || platform::EqualFoldASCII(trimmed, "velnora");
  // A tool conversation stays on the model that asked for the calls it continues.
  if (st.autoRoute && hasToolEpisodeContext(st.request)) {
    if (auto pin = s.getToolEpisodeLock(st.userID, st.sessionID)) {
      st.pinnedProvider = pin->Provider;
      st.pinnedModel = pin->Model;
      logging::InfoLogger.Printf("[TOOL-EPISODE] Reusing locked model for tool continuation: {}/{} (session={})",
                                 st.pinnedProvider, st.pinnedModel, st.sessionID);
    }
  }
  logging::DebugLogger.Printf("[DEBUG-MODEL] req.Model='{}', checking auto-route condition", st.request.Model);
  return false;
}

void handleChatCompletion(Services& s, RequestContext& c) {
  chatPipelineState st;
  if (chatIntake(s, c, st)) return;
  // Automatic routing reads the catalogue and the user's history, and tool
  // requests the catalogue's tool facts: blocking work, kept off the event
  // loop. A named model is routed from memory.
  bool answered = st.autoRoute || st.needsTools ? eventloop::OffLoop([&] { return chatRouting(s, c, st); })
                                                : chatRouting(s, c, st);
  if (answered) return;
  chatDispatch(s, c, st);
}

}  // namespace chat
