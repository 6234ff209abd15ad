/*
 * Posts the username and password as JSON to the login path of the configured cloud address, and
 * returns the non-empty token text from the reply.
 */
#include <chrono>

#include <nlohmann/json.hpp>

#include "cloud/login.h"
#include "config/cloud.h"
#include "llm/http_client.h"
#include "platform/json.h"

namespace cloud {

platform::Result<std::string> cloudLogin(std::string_view username, std::string_view password) {
  auto base = config::CloudAPIBase();
  if (!base) return std::unexpected(base.error());
  llm::HttpRequest req;
  req.method = "POST";
  req.url = *base + "/api/v1/auth/login";
  req.headers = {{"Content-Type", "application/json"}};
  // Invalid UTF-8 in either value is replaced while the body is dumped, instead of throwing.
  req.body = nlohmann::json{{"username", username}, {"password", password}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  req.timeout = std::chrono::seconds(15);
  llm::HttpClient client;
  auto res = client.Do(platform::Context::Background(), req);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return platform::Fail("cloud login failed: {}", res->body);
  auto doc = platform::ParseJSON(res->body, false);
  if (!doc.is_object()) return platform::Fail("cloud login returned an undecodable reply");
  auto token = doc.find("token");
  // A token that is neither null nor text is a decode failure; an absent token, a null token or
  // empty text all count as no token.
  if (token != doc.end() && !token->is_null() && !token->is_string()) {
    return platform::Fail("cloud login returned an undecodable reply");
  }
  if (token == doc.end() || token->is_null() || token->get_ref<const std::string&>().empty()) {
    return platform::Fail("cloud login returned empty token");
  }
  return token->get<std::string>();
}

}  // namespace cloud
