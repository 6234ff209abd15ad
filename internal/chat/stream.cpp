// Replayed streaming of a finished text answer, and the streamed road that
// produces it with fallback over the attempt list.

#include "chat/stream.h"

#include <chrono>

#include "chat/records.h"
#include "chat/text.h"
#include "chat/services.h"
#include "eventloop/fiber.h"
#include "eventloop/loop_step.h"
#include "llm/client.h"
#include "logging/logging.h"
#include "platform/timeutil.h"

namespace chat {

namespace {

constexpr auto kPause = std::chrono::milliseconds(10);

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every chunk of one reply carries the same id.
std::string chunkID(int64_t created) { return fmt::format("chatcmpl-{}", created); }

void recordReplayHere(Services& s, const chatPipelineState& st, std::string_view model, std::string_view answer,
                      int64_t latencyMs, bool interrupted) {
  int64_t P = estimateTokensFromText(st.prompt);
  int64_t C = estimateTokensFromText(answer);
  int64_t total = P + C;
  auto [provider, name] = resolveProviderAndModel(model, {});
  double cost = generateCostCents(std::nullopt, provider, name, total);
  recordAnsweredRequest(s, st, {std::string(model), provider, answer, P, C, total, latencyMs, cost, true, platform::Now()},
                        "Failed to log streamed user interaction", interrupted ? kStreamInterrupted : "");
}

void recordReplay(Services& s, const chatPipelineState& st, std::string_view model, std::string_view answer,
                  int64_t latencyMs, bool interrupted) {
  if (!s.Store || st.userID.empty()) return;
  // Counting the words of a long prompt or answer takes longer than one loop step may.
  eventloop::OffLoopIfLarge(st.prompt.size() + answer.size(),
                            [&] { recordReplayHere(s, st, model, answer, latencyMs, interrupted); });
}

// The stream's headers and status; false (after the 500) when the
// connection cannot flush.
bool beginStream(RequestContext& c) {
  c.SetHeader("Content-Type", "text/event-stream");
  c.SetHeader("Cache-Control", "no-cache");
  c.SetHeader("Connection", "keep-alive");
  c.SetHeader("Transfer-Encoding", "chunked");
  if (!c.CanFlush()) {
    c.JSON(500, {{"error", "streaming not supported"}});
    return false;
  }
  c.Status(200);
  return true;
}

}  // namespace

ChatCompletionChunk replyChunk(std::string_view id, int64_t created, std::string_view model, ChatMessageDelta delta,
                               std::optional<std::string> finish) {
  ChatCompletionChunk c;
  c.ID = id;
  c.Created = created;
  c.Model = model;
  c.Choices.push_back({0, std::move(delta), std::move(finish)});
  return c;
}

nlohmann::ordered_json ToJSON(const ChatCompletionChunk& c) {
  nlohmann::ordered_json j;
  j["id"] = c.ID;
  j["object"] = c.Object;
  j["created"] = c.Created;
  j["model"] = c.Model;
  nlohmann::ordered_json choices = nlohmann::ordered_json::array();
  for (const auto& ch : c.Choices) {
    nlohmann::ordered_json delta = nlohmann::ordered_json::object();
    if (!ch.Delta.Role.empty()) delta["role"] = ch.Delta.Role;
    if (!ch.Delta.Content.empty()) delta["content"] = ch.Delta.Content;
    if (!ch.Delta.ToolCalls.empty()) {
      nlohmann::ordered_json calls = nlohmann::ordered_json::array();
      for (size_t i = 0; i < ch.Delta.ToolCalls.size(); ++i) {
        const ChatToolCall& call = ch.Delta.ToolCalls[i];
        nlohmann::ordered_json cj;
        cj["index"] = i;
        cj["id"] = call.ID;
        cj["type"] = call.Type;
        cj["function"] = {{"name", call.Function.Name}, {"arguments", call.Function.Arguments}};
        calls.push_back(std::move(cj));
      }
      delta["tool_calls"] = std::move(calls);
    }
    nlohmann::ordered_json choice;
    choice["index"] = ch.Index;
    choice["delta"] = std::move(delta);
    choice["finish_reason"] = ch.FinishReason ? nlohmann::ordered_json(*ch.FinishReason) : nlohmann::ordered_json(nullptr);
    choices.push_back(std::move(choice));
  }
  j["choices"] = std::move(choices);
  return j;
}

std::string sseEvent(const ChatCompletionChunk& c) {
  return fmt::format("data: {}\n\n", ToJSON(c).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

replayEnd replayTextAnswer(RequestContext& c, std::string_view model, std::string_view answer) {
  if (!beginStream(c)) return replayEnd::kNotStreamed;
  int64_t created = unixSeconds();
  const ReplayEvents events(chunkID(created), created, model);
  // The replay ends at the first write that finds the client gone (or not
  // reading within the server's write limit), or when the request is
  // cancelled (a hang-up, the shut-down's deadline): a long answer must not be
  // paced out to nobody. Each event is built just before its write, so the
  // loop never holds more than one at a time nor spends longer than one
  // piece's escaping before it yields to the write.
  c.Write(events.Role());
  if (!c.Flush()) return replayEnd::kInterrupted;
  size_t pos = 0;
  for (size_t word = 0;; ++word) {
    std::string_view piece = nextReplayPiece(answer, pos);
    if (piece.empty()) break;
    // An answer without blanks is one piece, whose escaping would hold the loop for milliseconds.
    c.Write(eventloop::OffLoopIfLarge(piece.size(), [&] { return events.Content(piece); }));
    if (!c.Flush()) return replayEnd::kInterrupted;
    if (word % 5 == 0 && !eventloop::SleepFor(c.Context(), kPause)) return replayEnd::kInterrupted;
  }
  c.Write(events.Final());
  return c.Flush() ? replayEnd::kComplete : replayEnd::kInterrupted;
}

void streamTextResponse(Services& s, RequestContext& c, const chatPipelineState& st, std::string_view model,
                        std::string_view answer, int64_t latencyMs) {
  replayEnd end;
  try {
    end = replayTextAnswer(c, model, answer);
  } catch (...) {
    // Whatever cut the replay short, the answer was given: it is recorded as interrupted.
    recordReplay(s, st, model, answer, latencyMs, true);
    throw;
  }
  if (end == replayEnd::kNotStreamed) return;
  if (end == replayEnd::kInterrupted) {
    logging::InfoLogger.Printf("stream interrupted: request_id={} model={}", st.requestID, model);
  }
  recordReplay(s, st, model, answer, latencyMs, end == replayEnd::kInterrupted);
}

void streamToolAwareResponse(Services& s, RequestContext& c, const chatPipelineState& st, std::string_view model,
                             std::string_view finishReason, int64_t latencyMs, const ChatMessage& message) {
  if (!beginStream(c)) return;
  int64_t created = unixSeconds();
  std::string id = chunkID(created);
  c.Write(sseEvent(replyChunk(id, created, model, {"assistant", message.Content, message.ToolCalls}, std::nullopt)));
  c.Flush();
  std::string finish = finishReason.empty() ? "stop" : std::string(finishReason);
  c.Write(sseEvent(replyChunk(id, created, model, {}, finish)) + std::string(kStreamDone));
  c.Flush();

  if (!s.Store || st.userID.empty()) return;
  int64_t P = estimateTokensFromText(st.prompt);
  int64_t C = estimateTokensFromText(message.Content);
  int64_t total = P + C;
  auto [provider, name] = resolveProviderAndModel(model, {});
  double cost = generateCostCents(std::nullopt, provider, name, total);
  recordToolAnswer(s, st, {std::string(model), provider, message.Content, P, C, total, latencyMs, cost, true,
                           platform::Now()});
}

void handleStreamingCompletionWithFallback(Services& s, RequestContext& c, const chatPipelineState& st) {
  const size_t n = st.attempts.size();
  for (size_t i = 0; i < n; ++i) {
    const modelAttempt& a = st.attempts[i];
    auto [p, m] = resolveProviderAndModel(a.llmID, {});
    if (s.isModelFailed(st.userID, p, m)) {
      logging::InfoLogger.Printf("Skipping failed model {}/{} (attempt {}/{}) — in 404 exclusion cache", p, m, i + 1,
                                 n);
      continue;
    }
    logging::InfoLogger.Printf("Calling Generate (attempt {}/{}) with llmID={}", i + 1, n, a.llmID);
    auto started = std::chrono::steady_clock::now();
    auto resp = generateAttempt(s, c, st, a);
    if (resp) {
      int64_t latency =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      streamTextResponse(s, c, st, a.llmID, resp->Text, latency);
      return;
    }
    const std::string& why = resp.error().message();
    logging::ErrorLogger.Printf("llm generate error for llmID={}: {}", a.llmID, why);
    if (reportsMissingModel(why)) s.markModelFailed(st.userID, p, m);
  }
  c.JSON(500, {{"error", "generation failed"}});
}

}  // namespace chat
