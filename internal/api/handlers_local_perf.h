#pragma once
// Local performance tests: a local model's speed measured on its Ollama-style
// generate endpoint with the three standard prompts, one stored row per
// complexity, either in the background or with its progress streamed to the
// client as server-sent events.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "platform/error.h"

namespace store {
class Store;
}

namespace api {

class Server;

// GET /api/models/local-performance: the newest row per model and complexity.
void handleListLocalModelPerformance(Server& s, RequestContext& c);
// GET /api/models/local-performance/:model_id: every row of the model, newest first.
void handleGetLocalModelPerformance(Server& s, RequestContext& c);
// POST /api/models/local-performance/test: 202, the test runs in the background.
void handleStartPerformanceTest(Server& s, RequestContext& c);
// GET /api/models/local-performance/stream/:model_id with a JSON body: the test's progress as events.
void handleStreamPerformanceTest(Server& s, RequestContext& c);

// PerformanceTestRequest after its defaults.
struct PerformanceTestRequest {
  std::string ModelName;
  std::string ModelID;
  std::string Endpoint;
  int64_t Iterations = 0;
  std::vector<std::string> Complexities;
};
// Binds the body and fills in the defaults; the binding text on failure.
platform::Result<PerformanceTestRequest> bindPerformanceTestRequest(std::string_view body);

// A test may only reach a runtime on this machine or an endpoint the caller registered:
// http(s), and a loopback host or (trailing slashes aside) one of the caller's
// local-model endpoints or "ollama" custom-endpoint base URLs.
bool performanceEndpointAllowed(store::Store& s, std::string_view userID, std::string_view endpoint);

}  // namespace api
