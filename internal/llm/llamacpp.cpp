#include "llm/llamacpp.h"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

#include "llm/http_client.h"
#include "llm/reply.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace llm {

namespace {

using platform::Fail;
using platform::Result;

constexpr long kTimeoutMs = 5000;
constexpr std::string_view kDefaultBase = "http://127.0.0.1:8080";

struct ListenAddress {
  std::string host;
  int port = 0;  // 0: none registered
};
std::mutex own_address_mu;  // guards own_address
ListenAddress own_address;

std::string trimmed(std::string_view s) { return std::string(platform::TrimSpace(s)); }

bool isLoopbackOrAny(const std::string& host) {
  return host.empty() || host == "localhost" || host == "::1" || host == "::" || host == "0.0.0.0" ||
         host.starts_with("127.");
}

// Host (lower-case, without IPv6 brackets) and port of an http(s) URL; port 0 when unreadable.
std::pair<std::string, int> hostPort(std::string_view url) {
  int port = 80;
  auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    if (platform::LowerASCII(url.substr(0, scheme_end)) == "https") port = 443;
    url.remove_prefix(scheme_end + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  std::string_view host = url, port_text;
  if (url.starts_with("[")) {
    auto close = url.find(']');
    host = url.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && close + 1 < url.size() && url[close + 1] == ':') {
      port_text = url.substr(close + 2);
    }
  } else if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
    host = url.substr(0, colon);
    port_text = url.substr(colon + 1);
  }
  if (!port_text.empty()) {
    int p = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), p);
    port = (ec == std::errc() && ptr == port_text.data() + port_text.size()) ? p : 0;
  }
  return {platform::LowerASCII(host), port};
}

struct Reply {
  long status = 0;
  std::string body;
  bool over_cap = false;
};

size_t appendBody(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  if (reply->body.size() + size * n > kMaxReplyBytes) {
    reply->over_cap = true;
    return 0;  // a short count ends the transfer: nothing past the cap is read
  }
  reply->body.append(data, size * n);
  return size * n;
}

int abortWhenDone(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const platform::Context*>(user)->Done() ? 1 : 0;
}

Result<Reply> httpGet(const platform::Context& ctx, const std::string& url) {
  if (auto e = ctx.Err()) return Fail(*e);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("curl initialisation failed");
  Reply reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  long timeout = kTimeoutMs;
  if (auto left = ctx.Remaining()) {
    timeout = std::min<long>(timeout, std::max<long>(1, std::chrono::ceil<std::chrono::milliseconds>(*left).count()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, abortWhenDone);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    if (reply.over_cap) return Fail("response body larger than {} bytes", kMaxReplyBytes);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      if (auto e = ctx.Err()) return Fail(*e);
    }
    return Fail("{}", errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// The id up to its first "/" or ":" when that character is not the first; else the whole id.
std::string llamaCppFamily(const std::string& id) {
  auto sep = id.find_first_of("/:");
  if (sep == std::string::npos || sep == 0) return id;
  return id.substr(0, sep);
}

}  // namespace

void SetOwnListenAddress(std::string host, int port) {
  std::lock_guard lock(own_address_mu);
  own_address = {platform::LowerASCII(trimmed(host)), port};
}

bool isOwnListenAddress(std::string_view url) {
  ListenAddress own;
  {
    std::lock_guard lock(own_address_mu);
    own = own_address;
  }
  if (own.port <= 0) return false;
  auto [host, port] = hostPort(url);
  if (port != own.port) return false;
  if (host == own.host) return true;
  // This service listens on loopback or on every address: any loopback name reaches it.
  return isLoopbackOrAny(own.host) && isLoopbackOrAny(host);
}

std::string llamaCppBaseURL() {
  std::string base = trimmed(platform::Getenv("LLAMA_CPP_API_BASE").value_or(""));
  if (base.empty()) base = kDefaultBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string llamaCppModelsURL() { return llamaCppBaseURL() + "/v1/models"; }

Result<std::vector<OllamaModel>> GetLlamaCppModels(const platform::Context& ctx) {
  const std::string url = llamaCppModelsURL();
  if (isOwnListenAddress(url)) {
    return Fail("failed to query llama.cpp models endpoint {}: the address is this service's own listening address",
                url);
  }
  auto reply = httpGet(ctx, url);
  if (!reply) return Fail("failed to query llama.cpp models endpoint {}: {}", url, reply.error().message());
  if (reply->status < 200 || reply->status > 299) {
    return Fail("llama.cpp models endpoint returned status {}: {}", reply->status, llm::reply::Cut(reply->body, {}));
  }

  std::vector<OllamaModel> models;
  try {
    // Read like a typed decode: absent or null members are empty, a member of the wrong kind fails.
    auto doc = platform::ParseJSON(reply->body);
    if (!doc.is_null() && !doc.is_object()) throw nlohmann::json::type_error::create(302, "reply is not an object", &doc);
    auto data = doc.is_object() ? doc.value("data", nlohmann::json()) : nlohmann::json();
    if (!data.is_null() && !data.is_array()) throw nlohmann::json::type_error::create(302, "data is not a list", &data);
    for (const auto& entry : data) {
      if (entry.is_null()) continue;
      auto id_value = entry.value("id", nlohmann::json());
      std::string id = trimmed(id_value.is_null() ? std::string() : id_value.get<std::string>());
      if (id.empty()) continue;
      OllamaModel m;
      m.Name = m.ID = id;
      m.Family = llamaCppFamily(id);
      m.Running = true;
      m.Source = "llama_cpp";
      models.push_back(std::move(m));
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail("failed to decode llama.cpp models response: {}", e.what());
  }
  return models;
}

}  // namespace llm
