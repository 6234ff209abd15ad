// The local road: forwarding to the local Ollama or llama.cpp server, and the
// accounting and reply of its answer.

#include "chat/local.h"

#include "chat/custom.h"
#include "chat/forwarders.h"
#include "chat/records.h"
#include "chat/services.h"
#include "chat/stream.h"
#include "chat/text.h"
#include "llm/reply.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "store/custom_models.h"

namespace chat {

// Trims and lowercases first, so " Ollama " matches. Every other name returns false.
bool servedByLocalForwarders(std::string_view provider) {
  std::string p = platform::LowerASCII(platform::TrimSpace(provider));
  return p == "local" || p == "ollama" || p == "custom";
}

localCall callLocalModel(Services& s, const platform::Context& ctx, std::string_view userID, std::string_view provider,
                         std::string_view model, std::string_view source, std::string_view prompt,
                         const ChatCompletionRequest& req) {
  forwardResult f;
  // A model text that normalizes to a custom ID takes the custom branch even under another
  // provider. The lookup then uses that ID, or the raw model text when the provider alone chose
  // this branch.
  std::string customID = normalizeCustomModelID(model);
  if (platform::EqualFoldASCII(platform::TrimSpace(provider), "custom") || !customID.empty()) {
    if (!s.Store) return {platform::Fail("custom model {}: no store", model)};
    auto custom = store::GetUserCustomModelWithKey(*s.Store, userID, customID.empty() ? model : customID);
    if (!custom) return {platform::Fail("custom model {}: {}", model, custom.error().message())};
    f = forwardToCustomModel(ctx, *custom, prompt, req);
    // The trimmed key is removed from the endpoint's error. This branch never sets unreachable.
    if (!f.ok()) return {platform::Fail("{}", llm::reply::Redact(f.error, platform::TrimSpace(custom->APIKey)))};
    return {std::move(f.text)};
  }
  // The source is compared trimmed and in any case. Any other source, empty included, goes to
  // Ollama with the flattened prompt, while llama.cpp receives the whole request.
  if (platform::EqualFoldASCII(platform::TrimSpace(source), "llama_cpp")) {
    f = forwardToLlamaCppChatCompletion(ctx, model, req);
  } else {
    f = forwardToOllamaGenerate(ctx, model, prompt);
  }
  // The local forwarders give an error only when no answer came.
  if (!f.ok()) return {platform::Fail("{}", f.error), true};
  // An answer with status 300 or more counts as a failure that did answer, so unreachable stays
  // false. A 404 fails with its quoted body.
  if (f.status >= 300) {
    return {platform::Fail("local model {} answered status {}: {}", model, f.status, quotedUpstreamBody(f.body, ""))};
  }
  return {std::move(f.text)};
}

// Picks the server by selectedSource, compared untrimmed, and tries nothing else when it fails.
void localRoad(Services& s, RequestContext& c, const chatPipelineState& st, const std::string& dispatchProvider,
               const std::string& dispatchModel, std::chrono::steady_clock::time_point started) {
  // Wall-clock start for the record. The steady `started` measures latency.
  platform::SysTime startedAt = platform::Now();
  forwardResult r;
  if (platform::EqualFoldASCII(st.selectedSource, "llama_cpp")) {
    logging::InfoLogger.Printf("[LOCAL-DISPATCH] Routing to llama.cpp server for model '{}'", dispatchModel);
    r = forwardToLlamaCppChatCompletion(c.Context(), dispatchModel, st.request);
    if (!r.ok()) {
      c.JSON(502, {{"error", "llama.cpp server unreachable"}, {"detail", r.error}, {"request_id", st.requestID}});
      return;
    }
  } else {
    logging::InfoLogger.Printf("[LOCAL-DISPATCH] Routing to Ollama server for model '{}'", dispatchModel);
    // Ollama is always asked for the whole answer; a stream is replayed from it.
    r = forwardToOllamaGenerate(c.Context(), dispatchModel, st.prompt);
    if (!r.ok()) {
      c.JSON(502, {{"error", "ollama unreachable"}, {"detail", r.error}, {"request_id", st.requestID}});
      return;
    }
  }

  // Both counts are estimates from the texts, not the server's figures. The prompt count uses the
  // flattened prompt even when llama.cpp received the messages.
  int64_t P = estimateTokensFromText(st.prompt);
  int64_t C = estimateTokensFromText(r.text);
  int64_t latency = millisSince(started);
  // A streamed answer is recorded by its replay.
  if (s.Store && !st.request.Stream) {
    // Success is status below 400, so an error answer is still recorded, as failed, before it is
    // passed through.
    recordAnsweredRequest(s, st, {st.fullID, dispatchProvider, r.text, P, C, P + C, latency, 0, r.status < 400, startedAt},
                          "Failed to log user interaction");
  }
  if (r.status >= 400) {
    // The server's own status and body reach the client as they came.
    c.Data(r.status, "application/json", r.body);
    return;
  }
  // Latency is measured again here, so the log can show a little more than the record.
  logging::ModelSelectionLogger.Printf("END request_id={} final_model={} provider={} tokens={} latency_ms={}",
                                       st.requestID, st.fullID, dispatchProvider, P + C, millisSince(started));
  if (st.request.Stream) {
    // The stream is a replay of the complete text, given the latency already measured.
    streamTextResponse(s, c, st, st.fullID, r.text, latency);
    return;
  }
  c.OrderedJSON(200, ToJSON(PlainCompletion(st.requestID, st.fullID, r.text, P, C, P + C)));
}

}  // namespace chat
