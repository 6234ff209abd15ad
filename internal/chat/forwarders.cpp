// The custom-model helpers and what the forwarders share.

#include <atomic>
#include <mutex>

#include "chat/forwarders.h"
#include "chat/forwarders_internal.h"
#include "llm/reply.h"
#include "platform/text.h"

namespace chat {

namespace forwarders {

const llm::HttpClient& sharedClient() {
  // A function-local static, so it is built once, thread-safely, on first use and shared by every
  // forwarder. The zero duration gives it no timeout of its own.
  static const llm::HttpClient client(llm::HttpClientOptions{std::chrono::milliseconds(0)});
  return client;
}

std::string joinURL(std::string_view base, std::string_view path) {
  std::string out(platform::TrimSpace(base));
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + std::string(path);
}

void addEndpointKey(llm::Headers& headers, std::string_view apiKey) {
  std::string key(platform::TrimSpace(apiKey));
  if (key.empty()) return;
  headers.push_back(llm::BearerAuth(key));
  headers.emplace_back("X-API-Key", key);
}

llm::HttpRequest jsonPost(std::string url, const nlohmann::ordered_json& body) {
  llm::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  // Compact output without ASCII escaping. Invalid UTF-8 in any string is replaced with U+FFFD
  // instead of making dump throw.
  req.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return req;
}

nlohmann::ordered_json messagesJSON(const ChatCompletionRequest& req) {
  nlohmann::ordered_json msgs = nlohmann::ordered_json::array();
  for (const auto& m : req.Messages) msgs.push_back(ToJSON(m));
  return msgs;
}

bool unbuildableURL(std::string_view url) {
  for (char c : url) {
    // Space and every byte below it, plus DEL, count as unsendable.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace forwarders

namespace {

std::mutex limits_mu;  // guards limits
customEndpointLimits limits;

}  // namespace

customEndpointLimits CustomEndpointLimits() {
  std::lock_guard lock(limits_mu);
  // Returns a copy under the lock, so a concurrent test setter cannot tear the pair.
  return limits;
}

void SetCustomEndpointLimitsForTesting(customEndpointLimits l) {
  std::lock_guard lock(limits_mu);
  customEndpointLimits defaults;
  // Each field is checked on its own: zero or negative restores that field's default, so {0,
  // 500ms} keeps the 30 s call limit and sets the probe to 500 ms.
  limits.call = l.call.count() > 0 ? l.call : defaults.call;
  limits.probe = l.probe.count() > 0 ? l.probe : defaults.probe;
}

bool isValidBaseURL(std::string_view text) {
  std::string_view url = platform::TrimSpace(text);
  if (forwarders::unbuildableURL(url)) return false;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, sep);
  if (!platform::EqualFoldASCII(scheme, "http") && !platform::EqualFoldASCII(scheme, "https")) return false;
  std::string_view authority = url.substr(sep + 3);
  // The authority ends at the first "/", "?" or "#".
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A port, when given, is digits only (an IPv6 host keeps its colons inside brackets).
  auto close = authority.rfind(']');
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    for (char c : authority.substr(colon + 1)) {
      if (c < '0' || c > '9') return false;
    }
    authority = authority.substr(0, colon);
  }
  // A port alone ("http://:18999") names no machine to call.
  return !authority.empty() && authority != "[]";
}

std::string normalizeCustomModelID(std::string_view model) {
  std::string_view id = platform::TrimSpace(model);
  // Fewer than 7 characters cannot hold one of the prefixes.
  if (id.size() < 7) return {};
  std::string prefix = platform::LowerASCII(id.substr(0, 7));
  // The prefix matches in any case, and the id is what follows the slash: " Custom/abc " gives
  // "abc".
  if (prefix == "custom/") return std::string(id.substr(id.find('/') + 1));
  // "custom: abc" gives "abc", because the part after the colon is trimmed again.
  if (prefix == "custom:") return std::string(platform::TrimSpace(id.substr(7)));
  // A "custom-" text is already a stored id and is returned whole, prefix and its case included.
  if (prefix == "custom-") return std::string(id);
  return {};
}

std::string quotedUpstreamBody(std::string_view body, std::string_view apiKey) {
  std::string text = llm::reply::Redact(std::string(body), platform::TrimSpace(apiKey));
  // The cut counts bytes, so 301 bytes become the first 300 followed by "...".
  if (text.size() <= 300) return text;
  text.resize(300);
  return text + "...";
}

}  // namespace chat
