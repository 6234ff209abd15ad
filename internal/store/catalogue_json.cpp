#include "store/catalogue_json.h"

#include "platform/json.h"
#include "platform/text.h"
#include "store/catalogue_text.h"

namespace store {

using platform::Fail;
using platform::Result;

namespace {
Result<void> typeFailure(const Json& value, std::string_view what, std::string_view type) {
  return Fail("cannot unmarshal {} into {} of type {}", jsonKind(value), what, type);
}
}  // namespace

std::string_view jsonKind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

Result<Json> parseJSONText(std::string_view text) {
  try {
    return platform::ParseOrderedJSON(text);
  } catch (const Json::exception& e) {
    return Fail("{}", e.what());
  }
}

Result<void> decodeObject(const Json& value, std::string_view what, const std::vector<JsonField>& fields) {
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail("cannot unmarshal {} into {}", jsonKind(value), what);
  for (const auto& [key, member] : value.items()) {
    for (const auto& field : fields) {
      if (!platform::EqualFoldASCII(key, field.key)) continue;
      if (auto r = field.set(member); !r) return r;
      break;
    }
  }
  return {};
}

Result<void> decodeText(const Json& value, std::string_view what, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return typeFailure(value, what, "string");
  out = value.get<std::string>();
  return {};
}

Result<void> decodeReal(const Json& value, std::string_view what, double& out) {
  if (value.is_null()) return {};
  if (!value.is_number()) return typeFailure(value, what, "number");
  out = value.get<double>();
  return {};
}

Result<void> decodeInt(const Json& value, std::string_view what, int64_t& out) {
  if (value.is_null()) return {};
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return typeFailure(value, what, "int64");
    }
    out = value.get<int64_t>();
    return {};
  }
  return typeFailure(value, what, "int64");
}

Result<void> decodeBool(const Json& value, std::string_view what, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return typeFailure(value, what, "bool");
  out = value.get<bool>();
  return {};
}

Result<void> decodeRealTable(const Json& value, std::string_view what, std::map<std::string, double>& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return typeFailure(value, what, "object of numbers");
  for (const auto& [key, member] : value.items()) {
    double v = 0;
    if (auto r = decodeReal(member, what, v); !r) return r;
    out[key] = v;
  }
  return {};
}

}  // namespace store
