/*
 * Decodes a request body once in the constructor, then lets chained readers copy fields into a
 * handler's variables, with failure texts in the form of Go's decoder and validator messages. The
 * first failure, from the constructor or any reader, is kept in error_. Every later reader then
 * does nothing, because value() returns null once error_ is set. Result() hands that first failure
 * to the handler, which answers 400 with it.
 */
#include "api/bind_body.h"

#include <fmt/format.h>

#include "api/json_bind.h"
#include "platform/text.h"

namespace api {

using nlohmann::json;

using jsonbind::kindOf;

// A blank body gives "EOF". For invalid JSON the body is parsed a second time with exceptions on,
// only to obtain the parser's message. doc_ is reset to an empty object in both failure cases so
// Object() is always an object.
BodyBinder::BodyBinder(std::string_view body, std::string record) : record_(std::move(record)) {
  if (platform::TrimSpace(body).empty()) {
    error_ = "EOF";
    return;
  }
  doc_ = json::parse(body, nullptr, false);
  if (doc_.is_discarded()) {
    try {
      (void)json::parse(body);
      error_ = "invalid JSON";
    } catch (const json::parse_error& e) {
      error_ = e.what();
    }
    doc_ = json::object();
    return;
  }
  if (!doc_.is_object()) {
    error_ = fmt::format("json: cannot unmarshal {} into Go value of type api.{}", kindOf(doc_), record_);
    doc_ = json::object();
  }
}

const json* BodyBinder::value(std::string_view key) {
  if (error_) return nullptr;
  // An exact key match wins; otherwise the first case-insensitive match in iteration order is
  // used. A null value reads as absent either way.
  if (auto it = doc_.find(std::string(key)); it != doc_.end()) return it->is_null() ? nullptr : &*it;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) {
    if (platform::EqualFoldASCII(it.key(), key)) return it->is_null() ? nullptr : &*it;
  }
  return nullptr;
}

void BodyBinder::wrongType(const json& v, std::string_view key, std::string_view want) {
  error_ = fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", kindOf(v), record_, key,
                       want);
}

void BodyBinder::missing(std::string_view field) {
  error_ = fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the 'required' tag", record_, field,
                       field);
}

// A required field fails whenever out is still empty after reading. An empty string sent for it
// fails, while an absent key with out already filled passes.
BodyBinder& BodyBinder::Text(std::string_view key, std::string_view field, std::string& out, bool required) {
  const json* v = value(key);
  if (error_) return *this;
  if (v != nullptr && !v->is_string()) {
    wrongType(*v, key, "string");
    return *this;
  }
  if (v != nullptr) out = v->get<std::string>();
  if (required && out.empty()) missing(field);
  return *this;
}

BodyBinder& BodyBinder::Bool(std::string_view key, std::string_view /*field*/, bool& out) {
  const json* v = value(key);
  if (v == nullptr) return *this;
  // The comma expression records the failure and still returns the binder for chaining.
  if (!v->is_boolean()) return wrongType(*v, key, "bool"), *this;
  out = v->get<bool>();
  return *this;
}

BodyBinder& BodyBinder::Int(std::string_view key, std::string_view /*field*/, int64_t& out) {
  const json* v = value(key);
  if (v == nullptr) return *this;
  // Only integer JSON numbers pass, so 3.0 is rejected here, unlike bind.cpp's kInteger.
  if (!v->is_number_integer()) return wrongType(*v, key, "int"), *this;
  out = v->get<int64_t>();
  return *this;
}

BodyBinder& BodyBinder::Float(std::string_view key, std::string_view /*field*/, double& out) {
  const json* v = value(key);
  if (v == nullptr) return *this;
  if (!v->is_number()) return wrongType(*v, key, "float64"), *this;
  out = v->get<double>();
  return *this;
}

BodyBinder& BodyBinder::TextList(std::string_view key, std::string_view /*field*/, std::vector<std::string>& out) {
  const json* v = value(key);
  if (v == nullptr) return *this;
  if (!v->is_array()) return wrongType(*v, key, "[]string"), *this;
  // Items are collected in a temporary, so out is left unchanged when any element is not a string.
  std::vector<std::string> items;
  for (const json& e : *v) {
    if (!e.is_string()) return wrongType(e, key, "string"), *this;
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return *this;
}

platform::Result<void> BodyBinder::Result() const {
  if (error_) return platform::Fail(platform::Error(*error_));
  return {};
}

}  // namespace api
