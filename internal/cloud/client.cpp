/*
 * Sends one request to the cloud account service: the configured base address plus the path, with
 * the caller's headers, body and time limit, through one shared HTTP client.
 */
#include "cloud/client.h"

#include "config/cloud.h"

namespace cloud {

platform::Result<llm::HttpResponse> callCloud(const platform::Context& ctx, std::string_view method,
                                              std::string_view path, llm::Headers headers, std::string body,
                                              std::chrono::milliseconds limit) {
  auto base = config::CloudAPIBase();
  if (!base) return platform::Fail(base.error());
  llm::HttpRequest req;
  req.method = std::string(method);
  req.url = *base + std::string(path);
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.timeout = limit;
  // One client, built on first use and reused by every call.
  static const llm::HttpClient client;
  return client.Do(ctx, req);
}

}  // namespace cloud
