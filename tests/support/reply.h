#pragma once
// One answer of the running server as the management-route tests read it.

#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

namespace apitest {

struct Reply {
  int status = 0;  // 0 when no answer came
  nlohmann::json body;  // discarded when the body is not JSON
  std::string raw;
  httplib::Headers headers;
  std::string Error() const { return body.is_object() ? body.value("error", "") : ""; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

}  // namespace apitest
