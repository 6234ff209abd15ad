#pragma once
// Replayed streaming: a finished answer written to the client as a stream of
// chat-completion chunks ("data: <chunk>\n\n" ... "data: [DONE]\n\n"), and the
// streamed road of the dispatch that walks the attempt list first. The service
// never streams from a provider; it waits for the whole answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/pipeline.h"
#include "chat/http.h"

namespace chat {

struct Services;

struct ChatMessageDelta {
  std::string Role;
  std::string Content;
  // Each written with "index", its place in the message's list, by which
  // clients put streamed calls back together.
  std::vector<ChatToolCall> ToolCalls;
};

struct ChatCompletionChunkChoice {
  int64_t Index = 0;
  ChatMessageDelta Delta;
  std::optional<std::string> FinishReason;  // null until the last chunk
};

struct ChatCompletionChunk {
  std::string ID;
  std::string Object = "chat.completion.chunk";
  int64_t Created = 0;
  std::string Model;
  std::vector<ChatCompletionChunkChoice> Choices;
};

nlohmann::ordered_json ToJSON(const ChatCompletionChunk& c);

// A chunk of one reply with its one choice (index 0).
ChatCompletionChunk replyChunk(std::string_view id, int64_t created, std::string_view model, ChatMessageDelta delta,
                               std::optional<std::string> finish);

// One server-sent event: "data: " + the chunk's JSON + a blank line.
std::string sseEvent(const ChatCompletionChunk& c);
inline constexpr std::string_view kStreamDone = "data: [DONE]\n\n";

// The content deltas of a replay, one at a time: one per word, each word with
// the white space that follows it (white space before the first word goes with
// the first), so the deltas join to exactly the answer, line breaks and
// indentation included. Returns the piece that starts at `pos` and moves `pos`
// past it; empty once no word is left.
std::string_view nextReplayPiece(std::string_view answer, size_t& pos);

// The events of one text replay, each built when it is asked for: the content
// events are a fixed text around one escaped piece, byte for byte what the
// chunk's JSON form gives, without building a JSON document per word.
class ReplayEvents {
 public:
  ReplayEvents(std::string_view id, int64_t created, std::string_view model);
  // The role chunk.
  const std::string& Role() const { return role_; }
  // The content chunk of one piece.
  std::string Content(std::string_view piece) const;
  // The final chunk followed by [DONE].
  const std::string& Final() const { return final_; }

 private:
  std::string role_;
  std::string contentHead_;  // up to the content's opening quote
  std::string contentTail_;  // from its closing quote on
  std::string final_;
};

// How a replay ended.
enum class replayEnd {
  kNotStreamed,  // the connection cannot stream: answered 500, nothing sent
  kComplete,     // every event was written
  kInterrupted,  // the client went away, stopped reading or the request was cancelled
};

// Replays a finished text answer, recording nothing. A road with records of
// its own replays with it.
replayEnd replayTextAnswer(RequestContext& c, std::string_view model, std::string_view answer);

// What a replay that did not reach its end leaves in its record.
inline constexpr std::string_view kStreamInterrupted = "stream interrupted";

// Replays a finished text answer and then records it (when the server has a
// store and the request a user): one interactions row, one user interaction
// and the user's statistics, at one cent per started thousand tokens unless
// the model is free or local. A client that went away (or stopped reading)
// ends the replay early but the answer is recorded all the same, marked as
// interrupted.
void streamTextResponse(Services& s, RequestContext& c, const chatPipelineState& st, std::string_view model,
                        std::string_view answer, int64_t latencyMs);

// Replays a tool-aware answer as one chunk (role, content, tool calls), then
// the final chunk with the provider's finish reason ("stop" when none), then
// records it as a replay is recorded, without the user's statistics.
void streamToolAwareResponse(Services& s, RequestContext& c, const chatPipelineState& st, std::string_view model,
                             std::string_view finishReason, int64_t latencyMs, const ChatMessage& message);

// The streamed road: the attempt list in order through the provider client,
// then the first answer replayed; 500 {"error":"generation failed"} when none.
void handleStreamingCompletionWithFallback(Services& s, RequestContext& c, const chatPipelineState& st);

}  // namespace chat
