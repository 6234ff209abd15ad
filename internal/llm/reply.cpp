#include "llm/reply.h"

#include <algorithm>
#include <cctype>

#include "eventloop/loop_step.h"
#include "platform/json.h"

namespace llm::reply {

namespace {

const json& emptyObject() {
  static const json empty = json::object();
  return empty;
}

const char* typeName(const json& j) {
  switch (j.type()) {
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    default: return "number";
  }
}

platform::Error mismatch(const json& got, std::string_view field, std::string_view want) {
  return platform::Errorf("json: cannot unmarshal {} into Go struct field {} of type {}", typeName(got), field, want);
}

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<json> decodeHere(std::string_view body) {
  json doc;
  try {
    doc = platform::ParseJSON(body);
  } catch (const json::parse_error& e) {
    if (platform::IsJSONTooDeep(e)) return platform::Fail("invalid JSON in reply: {}", platform::JSONTooDeepText());
    if (e.byte > body.size() || body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return platform::Fail("unexpected end of JSON input");
    }
    return platform::Fail("invalid JSON in reply at byte {}", e.byte);
  }
  if (doc.is_null()) return json::object();
  if (!doc.is_object()) return platform::Fail("json: cannot unmarshal {} into Go value of type object", typeName(doc));
  return doc;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

Result<json> Decode(std::string_view body) {
  return eventloop::OffLoopIfLarge(body.size(), [body] { return decodeHere(body); });
}

Result<std::string> Text(const json& obj, std::string_view key, std::string_view field) {
  const json* m = member(obj, key);
  if (m == nullptr) return std::string();
  if (!m->is_string()) return std::unexpected(mismatch(*m, field, "string"));
  return m->get<std::string>();
}

Result<const json*> Object(const json& obj, std::string_view key, std::string_view field) {
  const json* m = member(obj, key);
  if (m == nullptr) return &emptyObject();
  if (!m->is_object()) return std::unexpected(mismatch(*m, field, "object"));
  return m;
}

Result<std::vector<const json*>> Objects(const json& obj, std::string_view key, std::string_view field) {
  std::vector<const json*> out;
  const json* m = member(obj, key);
  if (m == nullptr) return out;
  if (!m->is_array()) return std::unexpected(mismatch(*m, field, "array"));
  for (const auto& el : *m) {
    if (el.is_null()) {
      out.push_back(&emptyObject());
    } else if (el.is_object()) {
      out.push_back(&el);
    } else {
      return std::unexpected(mismatch(el, field, "object"));
    }
  }
  return out;
}

Result<std::vector<std::vector<std::string>>> ChatMessages(const json& doc,
                                                           std::initializer_list<std::string_view> names) {
  auto choices = Objects(doc, "choices", "choices");
  if (!choices) return std::unexpected(choices.error());
  std::vector<std::vector<std::string>> out;
  for (const json* choice : *choices) {
    auto message = Object(*choice, "message", "choices.message");
    if (!message) return std::unexpected(message.error());
    auto& fields = out.emplace_back();
    for (auto name : names) {
      auto text = Text(**message, name, fmt::format("choices.message.{}", name));
      if (!text) return std::unexpected(text.error());
      fields.push_back(std::move(*text));
    }
  }
  return out;
}

// Keys go before the cut: a key across byte 1,000 would otherwise keep its start.
// Only a front window is redacted, so a body of megabytes is never copied whole:
// once the redacted window reaches 1,000 bytes plus the longest form of the key,
// a key cut at the window's end lies past byte 1,000.
std::string Cut(std::string_view body, std::string_view key) {
  constexpr std::size_t kShown = 1000;
  const std::size_t margin = 3 * key.size();  // the query-escaped key is at most three times as long
  std::string text;
  for (std::size_t window = kShown + margin;; window *= 2) {
    text = Redact(std::string(body.substr(0, window)), key);
    if (window >= body.size() || text.size() >= kShown + margin) break;
  }
  if (text.size() <= kShown) return text;
  text.resize(kShown);
  return text + "...";
}

std::string Redact(std::string text, std::string_view key) {
  if (key.empty()) return text;
  // Occurrences are found in the text as given, never in what a replacement wrote: a key that
  // occurs inside "[redacted]" would otherwise be found again for ever. Overlapping occurrences
  // are covered as one span, so no part of either stays behind.
  std::vector<bool> covered(text.size(), false);
  bool any = false;
  for (const std::string& needle : {std::string(key), QueryEscape(key)}) {
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
      std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(pos), needle.size(), true);
      any = true;
    }
  }
  if (!any) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (!covered[i]) {
      out.push_back(text[i++]);
      continue;
    }
    out += "[redacted]";
    while (i < text.size() && covered[i]) ++i;
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    bool keep = unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' || c == '=' ||
                c == '@';
    out += keep ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace llm::reply
