// Binding of an Anthropic Messages body and its conversion into a chat request.

#include "anthropic/messages.h"
#include "httpserver/json_bind.h"
#include "platform/text.h"

namespace anthropic {

using nlohmann::json;
using namespace httpserver::jsonbind;

namespace {

// Reads each field through the jsonbind helpers, then checks the required rules. Every rule that
// fails goes into one bindError, each on its own line. A null entry in messages or tools still
// adds an empty element and is not an error.
AnthropicMessagesRequest bindRequest(const json& v) {
  AnthropicMessagesRequest r;
  expectObject(v, "", "AnthropicMessagesRequest");
  const std::string root;
  readText(v, "model", root, r.Model);
  readInt(v, "max_tokens", root, r.MaxTokens);
  readList(v, "messages", root, "[]AnthropicInputMessage", [&](const json& e, const std::string& p) {
    AnthropicInputMessage m;
    // A null entry becomes a message with an empty role. The plain conversion then skips it,
    // because only user, assistant and system roles pass.
    if (!e.is_null()) {
      expectObject(e, p, "AnthropicInputMessage");
      readText(e, "role", p, m.Role);
      if (const json* content = field(e, "content")) m.Content = *content;
    }
    r.Messages.push_back(std::move(m));
  });
  if (const json* system = field(v, "system")) r.System = *system;
  if (field(v, "temperature") != nullptr) {
    double temperature = 0;
    readFloat(v, "temperature", root, temperature);
    r.Temperature = temperature;  // a given 0 is kept apart from none
  }
  readBool(v, "stream", root, r.Stream);
  readList(v, "tools", root, "[]AnthropicToolDef", [&](const json& e, const std::string& p) {
    AnthropicToolDef t;
    if (!e.is_null()) {
      expectObject(e, p, "AnthropicToolDef");
      readText(e, "name", p, t.Name);
      readText(e, "description", p, t.Description);
      readAny(e, "input_schema", t.InputSchema);
    }
    r.Tools.push_back(std::move(t));
  });
  // tool_choice is kept exactly as sent; convertAnthropicToolChoice decides later whether any of
  // it survives.
  if (const json* choice = field(v, "tool_choice")) r.ToolChoice = *choice;

  // The required rules, all failures reported together in field order.
  std::string failures;
  auto require = [&](bool ok, std::string_view name) {
    if (ok) return;
    if (!failures.empty()) failures += "\n";
    failures += requiredFailure("AnthropicMessagesRequest", name);
  };
  require(!r.Model.empty(), "Model");
  // Only 0 fails here. A negative max_tokens binds and is refused by anthropicRequestFrame with
  // "max_tokens must be > 0".
  require(r.MaxTokens != 0, "MaxTokens");
  // This checks only that the key is present, so an empty list binds. The plain conversion refuses
  // a request only when nothing at all remains after it, and a non-blank system text counts as a
  // message.
  require(field(v, "messages") != nullptr, "Messages");
  if (!failures.empty()) throw bindError{failures};
  return r;
}

}  // namespace

platform::Result<AnthropicMessagesRequest> BindAnthropicMessagesRequest(std::string_view body) {
  return bindBody<AnthropicMessagesRequest>(body, bindRequest);
}

// A list is flattened block by block. Text blocks with non-blank text are added untrimmed. Each
// tool_use or tool_result block is added as its compact JSON. Pieces are joined by a newline, and
// any other block is dropped. For example, [{"type":"text","text":"a"},{"type":"text","text":"
// "},{"type":"image"}] gives "a".
std::string flattenAnthropicContent(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  // Any other non-list value, such as a number or an object, becomes its compact JSON. Invalid
  // UTF-8 is replaced rather than raising.
  if (!v.is_array()) return v.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  bool first = true;
  auto add = [&](std::string_view piece) {
    if (!first) out += '\n';
    out += piece;
    first = false;
  };
  for (const json& block : v) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    if (type == block.end() || !type->is_string()) continue;
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "text") {
      auto text = block.find("text");
      if (text != block.end() && text->is_string() && !platform::TrimSpace(text->get_ref<const std::string&>()).empty()) {
        add(text->get_ref<const std::string&>());
      }
    } else if (t == "tool_use" || t == "tool_result") {
      add(block.dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }
  return out;
}

std::optional<json> convertAnthropicToolChoice(const json& choice) {
  if (!choice.is_object()) return std::nullopt;
  auto type = choice.find("type");
  if (type == choice.end() || !type->is_string()) return std::nullopt;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "auto") return json("auto");
  if (t == "any") return json("required");
  if (t == "none") return json("none");
  if (t == "tool") {
    auto name = choice.find("name");
    // A blank name refuses the whole choice. A non-blank name is passed on untrimmed.
    if (name == choice.end() || !name->is_string() || platform::TrimSpace(name->get_ref<const std::string&>()).empty()) {
      return std::nullopt;
    }
    return json{{"type", "function"}, {"function", {{"name", *name}}}};
  }
  return std::nullopt;
}

// The model is trimmed before the emptiness check, so a model of only spaces is refused.
// Temperature is copied only when the client gave one. A tool with a blank name is dropped, and
// the names that remain are trimmed.
platform::Result<chat::ChatCompletionRequest> anthropicRequestFrame(const AnthropicMessagesRequest& r) {
  chat::ChatCompletionRequest out;
  out.Model = std::string(platform::TrimSpace(r.Model));
  if (out.Model.empty()) return platform::Fail("model is required");
  if (r.MaxTokens <= 0) return platform::Fail("max_tokens must be > 0");
  out.MaxTokens = r.MaxTokens;
  out.Stream = r.Stream;
  if (r.Temperature) out.Temperature = *r.Temperature;

  std::string system = flattenAnthropicContent(r.System);
  // The system text becomes the first message, placed ahead of everything the conversions append
  // afterwards.
  if (!platform::TrimSpace(system).empty()) out.Messages.push_back({"system", std::move(system), {}, {}, {}, {}});

  for (const AnthropicToolDef& t : r.Tools) {
    std::string_view name = platform::TrimSpace(t.Name);
    if (name.empty()) continue;
    out.Tools.push_back({"function", chat::ChatToolDefFunction{std::string(name), t.Description, t.InputSchema}});
  }
  out.ToolChoice = convertAnthropicToolChoice(r.ToolChoice);
  return out;
}

platform::Result<chat::ChatCompletionRequest> convertAnthropicToChatCompletion(const AnthropicMessagesRequest& r) {
  auto out = anthropicRequestFrame(r);
  if (!out) return out;
  for (const AnthropicInputMessage& m : r.Messages) {
    // Roles are trimmed and lower-cased, so " User " is kept as "user". "tool" and unknown roles
    // are skipped.
    std::string role = platform::LowerASCII(platform::TrimSpace(m.Role));
    if (role != "user" && role != "assistant" && role != "system") continue;
    out->Messages.push_back({std::move(role), flattenAnthropicContent(m.Content), {}, {}, {}, {}});
  }
  // This fails only when there is no system text and no message with a kept role.
  if (out->Messages.empty()) return platform::Fail(platform::Error(std::string(kNoConvertibleMessage)));
  return out;
}

}  // namespace anthropic
