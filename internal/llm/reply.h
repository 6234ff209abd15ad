#pragma once
// Reading provider replies the way a typed decode does: a member that is
// missing or null gives its zero value, a member of another JSON type fails
// the decoding. Private to the provider client.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace llm::reply {

using nlohmann::json;
using platform::Result;

// Parses a reply body; the top level must be an object (null reads as empty).
// A large body is parsed on the blocking pool when called on an event loop.
Result<json> Decode(std::string_view body);

// The text member `key` of `obj`; `field` names it in the failure.
Result<std::string> Text(const json& obj, std::string_view key, std::string_view field);
// The object member `key`, or an empty object when missing or null.
Result<const json*> Object(const json& obj, std::string_view key, std::string_view field);
// The list member `key` whose elements are objects (null elements read as empty objects).
Result<std::vector<const json*>> Objects(const json& obj, std::string_view key, std::string_view field);

// The chat-completions shape: for each element of "choices", the text members
// `names` of its "message", in that order.
Result<std::vector<std::vector<std::string>>> ChatMessages(const json& doc,
                                                           std::initializer_list<std::string_view> names);

// The reply body as the error log lines show it: the first 1,000 bytes, then
// "...", with every occurrence of the key (plain or query-escaped) replaced.
std::string Cut(std::string_view body, std::string_view key);

// Every occurrence of the key, plain or query-escaped, replaced by "[redacted]".
std::string Redact(std::string text, std::string_view key);

// Escaping of a URL path segment and of a query component.
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

}  // namespace llm::reply
