#pragma once
// POST /v1/generate: one prompt in, one text out. The prompt is classified,
// kept local when the user's privacy routing asks for it, sent to the user's
// smallest local model when it is basic, else to the router's choice through
// the provider client; one call, no fallback, one record.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/http.h"
#include "store/prefs.h"

namespace chat {

struct Services;

// The keys the route reads; a key of another JSON type counts as absent.
struct GenerateRequest {
  std::string prompt;
  std::string userID;
  store::UserPrefs prefs;  // only Priority, OnlyFree and OnlyLocal set
  int64_t maxTokens = 0;   // fraction dropped
  double temperature = 0;
};
GenerateRequest parseGenerateRequest(const nlohmann::json& body);

void handleV1Generate(Services& s, RequestContext& c);

}  // namespace chat
