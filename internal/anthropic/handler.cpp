// POST /v1/messages: bind, convert, run the chat handler in-process, answer in
// Anthropic's format. No routing of its own: the chat pipeline routes, falls
// back and records the interaction once, under the authenticated user.

#include <fmt/format.h>

#include "anthropic/claude_code_adapter.h"
#include "anthropic/messages.h"
#include "chat/pipeline.h"
#include "eventloop/loop_step.h"
#include "platform/text.h"

namespace anthropic {

using nlohmann::ordered_json;

void respondAnthropicError(RequestContext& c, int status, std::string_view type, std::string_view message) {
  ordered_json body;
  body["type"] = "error";
  body["error"] = {{"type", type}, {"message", message}};
  c.OrderedJSON(status == 0 ? 400 : status, body);
}

void rejectAnthropicKey(RequestContext& c, int status, const nlohmann::json& body) {
  c.Abort();
  respondAnthropicError(c, status, "authentication_error", body.value("error", ""));
}

namespace {

// The recorded chat reply as the Messages route reads it.
void readChatReply(const RequestContext& ic, internalChatCall& out) {
  out.body = std::string(platform::TrimSpace(ic.ResponseBody()));
  if (out.status < 200 || out.status > 299) {
    out.error = fmt::format("chat completion returned status {}", out.status);
    return;
  }
  auto decoded = chat::BindChatCompletionResponse(out.body);
  if (!decoded) {
    out.status = 500;
    out.error = "failed to parse chat completion response: " + decoded.error().message();
    return;
  }
  out.response = std::move(*decoded);
}

}  // namespace

internalChatCall invokeChatCompletionInternally(chat::Services& s, RequestContext& c, const chat::ChatCompletionRequest& req) {
  internalChatCall out;
  std::string encoded;
  try {
    // The converted request is as long as the client's.
    encoded = eventloop::OffLoopIfLarge(c.Request().body.size(), [&] { return chat::ToJSON(req).dump(); });
  } catch (const nlohmann::json::exception& e) {
    out.status = 500;
    out.error = e.what();
    return out;
  }

  // The client's request with the new body; its body is not copied.
  const IncomingRequest& outer = c.Request();
  IncomingRequest inner;
  inner.method = "POST";
  inner.target = outer.target;
  inner.path = outer.path;
  inner.raw_path = outer.raw_path;
  inner.raw_query = outer.raw_query;
  inner.host = outer.host;
  inner.remote_ip = outer.remote_ip;
  inner.headers.reserve(outer.headers.size() + 2);
  for (const auto& [name, value] : outer.headers) {
    if (platform::EqualFoldASCII(name, "Content-Type") || platform::EqualFoldASCII(name, "Content-Length")) continue;
    inner.headers.emplace_back(name, value);
  }
  inner.headers.emplace_back("Content-Type", "application/json");
  inner.headers.emplace_back("Content-Length", std::to_string(encoded.size()));
  inner.body = std::move(encoded);

  // No transport: the reply, streamed or not, is recorded whole.
  RequestContext ic(std::move(inner), c.Context());
  for (const auto& [key, value] : c.Values()) ic.Set(key, value);
  ic.Set(std::string(chat::kConvertedRequestKey), true);
  chat::handleChatCompletion(s, ic);

  out.status = ic.StatusCode() == 0 ? 200 : ic.StatusCode();
  eventloop::OffLoopIfLarge(ic.ResponseBody().size(), [&] { readChatReply(ic, out); });
  return out;
}

void writeAnthropicEvents(RequestContext& c, const std::vector<std::string>& events) {
  c.SetHeader("Content-Type", "text/event-stream");
  c.SetHeader("Cache-Control", "no-cache");
  c.SetHeader("Connection", "keep-alive");
  c.Status(200);
  // The answer is complete: every event goes out at once, no pacing.
  for (const std::string& e : events) {
    c.Write(e);
    c.Flush();
  }
}

void streamAnthropicMessages(RequestContext& c, const chat::ChatCompletionResponse& resp) {
  writeAnthropicEvents(c, eventloop::OffLoopIfLarge(answerBytes(resp), [&] {
                         return anthropicStreamEvents(mapChatCompletionToAnthropicResponse(resp));
                       }));
}

void handleAnthropicMessages(chat::Services& s, RequestContext& c) {
  auto body = c.Body();
  if (!body) {
    respondAnthropicError(c, 400, "invalid_request_error", body.error().message());
    return;
  }
  auto req = eventloop::OffLoopIfLarge(body->size(), [&] { return BindAnthropicMessagesRequest(*body); });
  if (!req) {
    respondAnthropicError(c, 400, "invalid_request_error", req.error().message());
    return;
  }
  const bool adapter = shouldUseClaudeCodeAnthropicAdapter(c, *req);
  auto chatReq = eventloop::OffLoopIfLarge(body->size(), [&] {
    return adapter ? convertAnthropicToChatCompletionClaudeCode(*req) : convertAnthropicToChatCompletion(*req);
  });
  if (!chatReq) {
    respondAnthropicError(c, 400, "invalid_request_error", chatReq.error().message());
    return;
  }
  // The answer is produced whole; a stream is a replay of it.
  chatReq->Stream = false;

  internalChatCall call = invokeChatCompletionInternally(s, c, *chatReq);
  if (!call.response) {
    respondAnthropicError(c, call.status, "api_error", call.body.empty() ? call.error : call.body);
    return;
  }
  if (req->Stream) {
    if (adapter) {
      streamAnthropicMessagesClaudeCode(c, req->Model, *call.response);
    } else {
      streamAnthropicMessages(c, *call.response);
    }
    return;
  }
  // Mapping and writing out a long answer take longer than one loop step may.
  eventloop::OffLoopIfLarge(answerBytes(*call.response), [&] {
    AnthropicReply reply = adapter ? mapChatCompletionToAnthropicResponseClaudeCode(req->Model, *call.response)
                                   : mapChatCompletionToAnthropicResponse(*call.response);
    c.OrderedJSON(200, ToJSON(reply));
  });
}

}  // namespace anthropic
