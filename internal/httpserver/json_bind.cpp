/*
 * Turns request bodies into JSON documents and reads typed fields out of them, producing
 * decoder-style error texts. parseBody parses once without exceptions and, only on failure, again
 * strictly to obtain the error; an overflowing number is then located by numberRangeFinder, a SAX
 * pass that tracks the current key and array index. The read functions look a key up through
 * field, leave the output untouched when it is absent or null, and on a wrong type throw bindError
 * through wrongType, which bindBody turns into a failure.
 */
#include "httpserver/json_bind.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/json.h"
#include "platform/text.h"

namespace httpserver::jsonbind {

// Every numeric type, and any type not listed, is quoted as "number".
const char* kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::null: return "null";
    default: return "number";
  }
}

platform::Result<json> parseBody(std::string_view body, std::size_t maxDepth) {
  json doc = platform::ParseJSON(body, false, maxDepth);
  if (!doc.is_discarded()) return doc;
  // Locate the fault for the caller the way a strict decoder reports it.
  try {
    json strict = platform::ParseJSON(body, true, maxDepth);
    (void)strict;
  } catch (const json::parse_error& e) {
    // Too-deep nesting gets the platform's fixed text rather than the parser's own.
    if (platform::IsJSONTooDeep(e)) return platform::Fail("{}", platform::JSONTooDeepText());
    return platform::Fail("{}", e.what());
  } catch (const json::out_of_range&) {
    return platform::Fail(numberOutOfRange(body));
  }
  // Reached when the strict parse does not throw even though the first one failed.
  return platform::Fail("invalid JSON");
}

namespace {

// Walks a body whose strict parse stopped at a number no double holds and
// names where that number sits ("ml_weight", "messages[0].temperature").
class numberRangeFinder : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> found;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& k) override {
    frames_.back().key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Returning false stops the SAX pass at the first error; only the error whose id equals
    // kNumberOverflow records a path.
    if (e.id == kNumberOverflow) found = path();
    return false;
  }

 private:
  static constexpr int kNumberOverflow = 406;
  struct Frame {
    bool array = false;
    std::string key;
    size_t index = 0;
  };
  std::vector<Frame> frames_;

  bool value() {
    // After each element the enclosing array's index moves on, so at an error it is the index of
    // the element being read.
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }
  bool open(bool array) {
    frames_.push_back({array, {}, 0});
    return true;
  }
  bool close() {
    // A finished container counts as one element of its parent array.
    frames_.pop_back();
    return value();
  }
  // For {"messages":[{"temperature":1e999}]} the frames are an object keyed "messages", an array
  // at index 0 and an object keyed "temperature", giving "messages[0].temperature"; a top-level
  // [1e999] gives "[0]".
  std::string path() const {
    std::string out;
    for (const auto& f : frames_) {
      if (f.array) {
        out += fmt::format("[{}]", f.index);
      } else {
        if (!out.empty()) out += '.';
        out += f.key;
      }
    }
    return out;
  }
};

}  // namespace

platform::Error numberOutOfRange(std::string_view body) {
  numberRangeFinder finder;
  (void)json::sax_parse(body, &finder);
  // An empty path, as for a bare top-level number, falls back to "number is out of range".
  const std::string where = finder.found.value_or("");
  return platform::Error(fmt::format("{} is out of range", where.empty() ? "number" : where),
                         std::string(kNumberOutOfRange));
}

void wrongType(const json& v, const std::string& path, std::string_view want) {
  throw bindError{fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", kindOf(v), path, want)};
}

const json* field(const json& obj, std::string_view key) {
  // An exact key that is null ends the search: for key "name" in {"Name":"x","name":null} the
  // result is null, not "x". The fallback scan goes in the object's iteration order.
  if (auto it = obj.find(std::string(key)); it != obj.end()) return it->is_null() ? nullptr : &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (platform::EqualFoldASCII(it.key(), key)) return it->is_null() ? nullptr : &*it;
  }
  return nullptr;
}

std::string at(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

void readText(const json& obj, std::string_view key, const std::string& path, std::string& out) {
  const json* v = field(obj, key);
  // Absent or null keeps the caller's default in out.
  if (v == nullptr) return;
  if (!v->is_string()) wrongType(*v, at(path, key), "string");
  out = v->get<std::string>();
}

void readInt(const json& obj, std::string_view key, const std::string& path, int64_t& out) {
  const json* v = field(obj, key);
  if (v == nullptr) return;
  // Both signed and unsigned integers pass; a float such as 1.5 is a type error.
  if (!v->is_number_integer()) wrongType(*v, at(path, key), "int64");
  out = v->get<int64_t>();
}

void readFloat(const json& obj, std::string_view key, const std::string& path, double& out) {
  const json* v = field(obj, key);
  if (v == nullptr) return;
  // Integers pass too and are read as doubles.
  if (!v->is_number()) wrongType(*v, at(path, key), "float64");
  out = v->get<double>();
}

void readBool(const json& obj, std::string_view key, const std::string& path, bool& out) {
  const json* v = field(obj, key);
  if (v == nullptr) return;
  if (!v->is_boolean()) wrongType(*v, at(path, key), "bool");
  out = v->get<bool>();
}

void readAny(const json& obj, std::string_view key, std::optional<json>& out) {
  if (const json* v = field(obj, key)) out = *v;
}

const json& expectObject(const json& v, const std::string& path, std::string_view type) {
  if (!v.is_object()) wrongType(v, path, type);
  return v;
}

std::string requiredFailure(std::string_view record, std::string_view name) {
  // Record "Req" and name "Model" give "Key: 'Req.Model' Error:Field validation for 'Model' failed
  // on the 'required' tag".
  return fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the 'required' tag", record, name, name);
}

}  // namespace httpserver::jsonbind
