/*
 * Converts Anthropic Messages requests into chat-completion requests and maps chat-completion
 * answers back, on the path chosen by shouldUseClaudeCodeAnthropicAdapter. The request side starts
 * from anthropicRequestFrame and turns each user, assistant or system message into chat messages.
 * It then strips tool calls whose answers do not directly follow them. JSON values become text
 * through toString and render. The reply side takes the generic mapping, gives it a msg_ id and
 * the requested model, and the streaming entry writes it as events.
 */
#include "anthropic/claude_code_adapter.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "chat/text.h"
#include "eventloop/loop_step.h"
#include "platform/text.h"

namespace anthropic {

using nlohmann::json;

namespace {

// Returned for null tool-result content, or when the array case trims to nothing.
constexpr std::string_view kNoToolContent = "No content provided";

// Shortest round-trip digits, in exponent form when the exponent is below -4
// or at least 6, as a general-format printer writes a double.
std::string formatNumber(double d) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
  size_t e = s.find('e');
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  // Without a precision, to_chars gives the shortest round-trip digits. For example, 1e-5 is 1e-05
  // (exponent -5) and 1234567 is 1.234567e+06 (exponent 6), while 3 has exponent 0 and is
  // rewritten in fixed form as 3.
  if (exp < -4 || exp >= 6) {
    return fmt::format("{}e{}{:02d}", s.substr(0, e), exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, static_cast<size_t>(fixed.ptr - buf));
}

std::string render(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "<nil>";
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return formatNumber(v.get<double>());
    case json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + render(v[i]);
      return out + "]";
    }
    case json::value_t::object: {  // keys come sorted
      // Example: {"b":1,"a":[true,null]} renders as map[a:[true <nil>] b:1].
      std::string out = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it, first = false) out += (first ? "" : " ") + it.key() + ":" + render(*it);
      return out + "]";
    }
    default: return v.dump();
  }
}

// Invalid UTF-8 is replaced rather than throwing, so this never fails on bad text.
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Absent keys and non-object values yield one shared null, so callers can chain lookups without
// checks.
const json& member(const json& obj, std::string_view key) {
  static const json kNull;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? kNull : *it;
}

std::string trimmedText(const json& v) { return std::string(platform::TrimSpace(toString(v))); }
std::string blockType(const json& block) { return platform::LowerASCII(trimmedText(member(block, "type"))); }

chat::ChatMessage message(std::string role, std::string content) { return {std::move(role), std::move(content), {}, {}, {}, {}}; }

}  // namespace

std::string toString(const json& v) {
  // Null becomes empty and strings pass through untrimmed; other values are rendered and then
  // trimmed.
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return std::string(platform::TrimSpace(render(v)));
}

bool isClaudeCodeAnthropicAdapterEnabled() {
  const char* raw = std::getenv("VELNORA_CLAUDE_CODE_ADAPTER");
  if (raw == nullptr) return false;
  std::string_view v = platform::TrimSpace(raw);
  // Only these six spellings of true enable the adapter; "yes" and "on" do not, unlike header
  // values.
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

bool isTruthyHeaderValue(std::string_view value) {
  std::string v = platform::LowerASCII(platform::TrimSpace(value));
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool shouldUseClaudeCodeAnthropicAdapter(const RequestContext& c, const AnthropicMessagesRequest& r) {
  // The environment switch is checked first, and with it off no request uses the adapter. After
  // that the first match wins: a truthy beta query, the X-Velnora-Claude-Code header, claude-code
  // in the user agent, then claude-code in the model name.
  if (!isClaudeCodeAnthropicAdapterEnabled()) return false;
  if (auto beta = c.Query("beta"); beta && isTruthyHeaderValue(*beta)) return true;
  if (c.HasHeader("X-Velnora-Claude-Code") && isTruthyHeaderValue(c.Header("X-Velnora-Claude-Code"))) return true;
  if (platform::LowerASCII(platform::TrimSpace(c.Header("User-Agent"))).find("claude-code") != std::string::npos) {
    return true;
  }
  return platform::LowerASCII(platform::TrimSpace(r.Model)).find("claude-code") != std::string::npos;
}

std::string parseAnthropicToolResultContent(const json& content) {
  // A lone string is returned as is, even when empty; only null and the array case fall back to
  // kNoToolContent.
  if (content.is_null()) return std::string(kNoToolContent);
  if (content.is_string()) return content.get<std::string>();
  if (content.is_object()) {
    // An object of type text gives its text; any other object is written as compact JSON.
    if (platform::EqualFoldASCII(toString(member(content, "type")), "text")) return toString(member(content, "text"));
    return compact(content);
  }
  if (!content.is_array()) return toString(content);
  std::string joined;
  for (size_t i = 0; i < content.size(); ++i) {
    const json& e = content[i];
    std::string piece;
    if (e.is_object()) {
      if (platform::EqualFoldASCII(toString(member(e, "type")), "text")) {
        piece = toString(member(e, "text"));
      } else if (e.contains("text")) {
        piece = toString(e["text"]);
      } else {
        piece = compact(e);
      }
    } else if (e.is_string()) {
      piece = e.get<std::string>();
    } else {
      piece = toString(e);
    }
    if (i > 0) joined += '\n';
    joined += piece;
  }
  std::string trimmed(platform::TrimSpace(joined));
  // Pieces join with newlines and the whole is trimmed, so ["a", {"type":"text","text":"b"}, 5]
  // gives a, b and 5 on three lines.
  return trimmed.empty() ? std::string(kNoToolContent) : trimmed;
}

std::vector<chat::ChatMessage> convertAnthropicUserMessageClaudeCode(const json& content) {
  if (content.is_null()) return {message("user", "")};
  if (content.is_string()) return {message("user", content.get<std::string>())};
  // Null, string and other non-array content each give exactly one user message.
  if (!content.is_array()) return {message("user", flattenAnthropicContent(content))};

  std::vector<chat::ChatMessage> out;
  std::string texts;
  for (const json& block : content) {
    if (!block.is_object()) continue;
    std::string type = blockType(block);
    if (type == "text") {
      std::string text = trimmedText(member(block, "text"));
      // Text blocks are trimmed and empty ones skipped; the rest are gathered into one user
      // message.
      if (text.empty()) continue;
      if (!texts.empty()) texts += '\n';
      texts += text;
    } else if (type == "tool_result") {
      std::string id = trimmedText(member(block, "tool_use_id"));
      // Results without a tool_use_id are skipped; each kept one becomes its own tool message, in
      // block order.
      if (id.empty()) continue;
      chat::ChatMessage tool = message("tool", parseAnthropicToolResultContent(member(block, "content")));
      tool.ToolCallID = std::move(id);
      out.push_back(std::move(tool));
    }
  }
  std::string_view text = platform::TrimSpace(texts);
  // Tool messages come before the gathered user text whatever the block order: [text, tool_result]
  // yields the tool message, then the user message.
  if (!text.empty()) out.push_back(message("user", std::string(text)));
  if (out.empty()) out.push_back(message("user", flattenAnthropicContent(content)));
  return out;
}

std::pair<chat::ChatMessage, bool> convertAnthropicAssistantMessageClaudeCode(const json& content) {
  // Non-array content is always kept; for an array, the flag says whether any text or tool call
  // was found.
  if (content.is_null()) return {message("assistant", ""), true};
  if (content.is_string()) return {message("assistant", content.get<std::string>()), true};
  if (!content.is_array()) return {message("assistant", flattenAnthropicContent(content)), true};

  chat::ChatMessage out = message("assistant", "");
  bool found = false;
  for (const json& block : content) {
    if (!block.is_object()) continue;
    std::string type = blockType(block);
    if (type == "text") {
      std::string text = trimmedText(member(block, "text"));
      if (text.empty()) continue;
      // Texts are appended with no separator, unlike the newline used for user messages.
      out.Content += text;
      found = true;
    } else if (type == "tool_use") {
      std::string name = trimmedText(member(block, "name"));
      if (name.empty()) continue;
      std::string id = trimmedText(member(block, "id"));
      // A call without an id gets a generated one with the toolu_ prefix.
      if (id.empty()) id = "toolu_" + chat::generateRequestID();
      std::string arguments;
      try {
        // The input is re-encoded as the call's arguments; an absent input gives the text null.
        arguments = member(block, "input").dump();
      } catch (const json::exception&) {
        arguments = "{}";  // text that is not UTF-8 cannot be encoded
      }
      out.ToolCalls.push_back({std::move(id), "function", {std::move(name), std::move(arguments)}});
      found = true;
    }
  }
  return {std::move(out), found};
}

std::vector<chat::ChatMessage> sanitizeOrphanedToolCalls(std::vector<chat::ChatMessage> messages) {
  // The ids of the calls removed: the tool messages that answer them go too, since
  // OpenAI-format providers refuse a tool message that answers no call.
  std::set<std::string, std::less<>> removed;
  for (size_t i = 0; i < messages.size(); ++i) {
    chat::ChatMessage& m = messages[i];
    // Only assistant messages with calls are checked, and a call counts as answered only by tool
    // messages directly after it, before any other role.
    if (m.Role != "assistant" || m.ToolCalls.empty()) continue;
    std::set<std::string, std::less<>> ids;
    for (const chat::ChatToolCall& call : m.ToolCalls) {
      std::string_view id = platform::TrimSpace(call.ID);
      if (!id.empty()) ids.emplace(id);
    }
    if (ids.empty()) continue;
    std::set<std::string, std::less<>> answered;
    for (size_t j = i + 1; j < messages.size() && messages[j].Role == "tool"; ++j) {
      std::string_view id = platform::TrimSpace(messages[j].ToolCallID);
      if (!id.empty()) answered.emplace(id);
    }
    // One unanswered id clears all of this message's calls. Every one of its ids goes into
    // removed, including the answered ones, so their tool messages are dropped too.
    if (std::ranges::all_of(ids, [&](const std::string& id) { return answered.contains(id); })) continue;
    m.ToolCalls.clear();
    removed.merge(ids);
  }
  if (removed.empty()) return messages;
  std::erase_if(messages, [&](const chat::ChatMessage& m) {
    return m.Role == "tool" && removed.contains(platform::TrimSpace(m.ToolCallID));
  });
  return messages;
}

platform::Result<chat::ChatCompletionRequest> convertAnthropicToChatCompletionClaudeCode(const AnthropicMessagesRequest& r) {
  auto out = anthropicRequestFrame(r);
  if (!out) return out;
  for (const AnthropicInputMessage& m : r.Messages) {
    // Roles are trimmed and lowercased; messages with any other role are skipped.
    std::string role = platform::LowerASCII(platform::TrimSpace(m.Role));
    if (role == "user") {
      for (chat::ChatMessage& msg : convertAnthropicUserMessageClaudeCode(m.Content)) out->Messages.push_back(std::move(msg));
    } else if (role == "assistant") {
      auto [msg, keep] = convertAnthropicAssistantMessageClaudeCode(m.Content);
      if (keep) out->Messages.push_back(std::move(msg));
    } else if (role == "system") {
      out->Messages.push_back(message("system", flattenAnthropicContent(m.Content)));
    }
  }
  // The check runs before sanitizing, which keeps every non-tool message and so cannot empty the
  // list.
  if (out->Messages.empty()) return platform::Fail(platform::Error(std::string(kNoConvertibleMessage)));
  out->Messages = sanitizeOrphanedToolCalls(std::move(out->Messages));
  return out;
}

std::string anthropicMessageID(std::string_view id) {
  std::string trimmed(platform::TrimSpace(id));
  if (trimmed.empty()) trimmed = chat::generateRequestID();
  // For example, abc becomes msg_abc, msg_abc stays as it is, and a blank id is replaced by a
  // generated one with the prefix.
  return trimmed.starts_with("msg_") ? trimmed : "msg_" + trimmed;
}

AnthropicReply mapChatCompletionToAnthropicResponseClaudeCode(std::string_view requestModel,
                                                              const chat::ChatCompletionResponse& resp) {
  AnthropicReply r = mapChatCompletionToAnthropicResponse(resp);
  r.ID = anthropicMessageID(resp.ID);
  std::string_view model = platform::TrimSpace(requestModel);
  // The model the client asked for is echoed back; the provider's model is used only when the
  // request named none.
  r.Model = model.empty() ? resp.Model : std::string(model);
  return r;
}

void streamAnthropicMessagesClaudeCode(RequestContext& c, std::string_view requestModel,
                                       const chat::ChatCompletionResponse& resp) {
  // The lambda holds requestModel and resp by reference, so OffLoopIfLarge must have run it before
  // this call returns.
  writeAnthropicEvents(c, eventloop::OffLoopIfLarge(answerBytes(resp), [&] {
                         return anthropicStreamEvents(mapChatCompletionToAnthropicResponseClaudeCode(requestModel, resp));
                       }));
}

}  // namespace anthropic
