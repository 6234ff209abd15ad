#include "platform/json.h"

#include <fmt/format.h>

namespace platform {

namespace {

// The library's own tree builder, stopping at the first level past the limit.
template <class Json>
class depthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  depthLimitedBuilder(Json& root, bool allowExceptions, std::size_t maxDepth)
      : base(root, allowExceptions), maxDepth_(maxDepth) {}

  bool start_object(std::size_t n) { return enter() && base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && base::start_array(n); }
  bool end_object() {
    --depth_;
    return base::end_object();
  }
  bool end_array() {
    --depth_;
    return base::end_array();
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= maxDepth_) return true;
    tooDeep_ = true;
    return false;
  }

  std::size_t maxDepth_;
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
};

template <class Json>
Json parseLimited(std::string_view text, bool allowExceptions, std::size_t maxDepth) {
  Json out;
  depthLimitedBuilder<Json> builder(out, allowExceptions, maxDepth);
  // Syntax faults throw from the builder itself when exceptions are allowed.
  bool ok = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  if (ok && !builder.is_errored()) return out;
  if (builder.tooDeep() && allowExceptions) {
    throw nlohmann::json::parse_error::create(kJSONTooDeepID, 0, JSONTooDeepText(), nullptr);
  }
  return Json(nlohmann::json::value_t::discarded);
}

}  // namespace

bool IsJSONTooDeep(const nlohmann::json::exception& e) { return e.id == kJSONTooDeepID; }

std::string JSONTooDeepText() { return fmt::format("JSON nested deeper than {} levels", kMaxJSONDepth); }

nlohmann::json ParseJSON(std::string_view text, bool allowExceptions, std::size_t maxDepth) {
  return parseLimited<nlohmann::json>(text, allowExceptions, maxDepth);
}

nlohmann::ordered_json ParseOrderedJSON(std::string_view text, bool allowExceptions) {
  return parseLimited<nlohmann::ordered_json>(text, allowExceptions, kMaxJSONDepth);
}

}  // namespace platform
