#pragma once
// Binding of JSON request bodies into typed records the way clients of these
// APIs expect: a key matches its field exactly or, failing that, in any case;
// unknown keys are ignored; null reads as absent; a value of the wrong JSON
// type fails the whole body with a decoder-style text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/json.h"

namespace httpserver::jsonbind {

using nlohmann::json;

// Thrown inside a binder only; the binder's entry point turns it into a failure.
struct bindError {
  std::string text;
};

// The body parsed, or the parser's text locating the fault.
// The JSON type name a binding error quotes ("object", "string", "number"...).
const char* kindOf(const json& v);

platform::Result<json> parseBody(std::string_view body, std::size_t maxDepth = platform::kMaxJSONDepth);

// The failure of a body holding a number no double can hold (1e999): it
// names where the number sits, "ml_weight is out of range". Its code is kNumberOutOfRange.
inline constexpr std::string_view kNumberOutOfRange = "number_out_of_range";
platform::Error numberOutOfRange(std::string_view body);

[[noreturn]] void wrongType(const json& v, const std::string& path, std::string_view want);

// The value of `key`: the exact key wins, else the first key equal ignoring case.
const json* field(const json& obj, std::string_view key);
// "path.key", or "key" at the top.
std::string at(const std::string& path, std::string_view key);

void readText(const json& obj, std::string_view key, const std::string& path, std::string& out);
void readInt(const json& obj, std::string_view key, const std::string& path, int64_t& out);
void readFloat(const json& obj, std::string_view key, const std::string& path, double& out);
void readBool(const json& obj, std::string_view key, const std::string& path, bool& out);
void readAny(const json& obj, std::string_view key, std::optional<json>& out);
const json& expectObject(const json& v, const std::string& path, std::string_view type);

// Calls `each` for every element of the list under `key`.
template <class F>
void readList(const json& obj, std::string_view key, const std::string& path, std::string_view type, F each) {
  const json* v = field(obj, key);
  if (v == nullptr) return;
  std::string here = at(path, key);
  if (!v->is_array()) wrongType(*v, here, type);
  for (size_t i = 0; i < v->size(); ++i) each((*v)[i], here + "[" + std::to_string(i) + "]");
}

// Parses the body and runs `bind` over it (which throws bindError); the
// failure's text is the parser's or the binder's.
template <class T, class F>
platform::Result<T> bindBody(std::string_view body, F bind, std::size_t maxDepth = platform::kMaxJSONDepth) {
  auto doc = parseBody(body, maxDepth);
  if (!doc) return platform::Fail(doc.error());
  try {
    return bind(*doc);
  } catch (const bindError& e) {
    return platform::Fail(platform::Error(e.text));
  }
}

// The validator's text for a required field that is absent or zero.
std::string requiredFailure(std::string_view record, std::string_view field);

}  // namespace httpserver::jsonbind
