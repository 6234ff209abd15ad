#pragma once
// Whether a prompt touches the user's private material, for users whose
// routing priority is "privacy": the start of the prompt is compared with the
// user's own knowledge base in the hosted vector database. The chat,
// generation and recommendation handlers call it per request and keep a
// private prompt on the user's local model.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "store/prefs.h"

namespace privacy {

// The verdict. Callers act on IsPrivate alone; Error says why a check did not
// complete, and never contains the vector-database key.
struct DetectionResult {
  bool IsPrivate = false;
  double Score = 0;      // best similarity of the returned matches, never below 0
  int Matches = 0;       // matches that reached the threshold
  std::string Method;    // the method that answered
  int64_t LatencyMs = 0; // since DetectPrivacy began
  std::string Error;     // empty on a completed check
};

struct DetectorOptions {
  // Where embeddings are made: the vendor's public API, not the user's index host.
  std::string inference_host = "https://api.pinecone.io";
  // Time limits of the three requests; tests shorten them.
  std::chrono::milliseconds stats_timeout{5000};
  std::chrono::milliseconds embed_timeout{10000};
  std::chrono::milliseconds query_timeout{10000};
};

// Privacy routing is asked for and the chosen method has all its settings.
bool IsPrivacyConfigComplete(const store::UserPrefs& prefs);

// Never fails: every outcome is a verdict carrying its latency. A check that
// was made and could not finish answers private, so that a broken check keeps
// the prompt on the user's machine.
DetectionResult DetectPrivacy(const platform::Context& ctx, std::string_view prompt, const store::UserPrefs& prefs,
                              const DetectorOptions& options = {});

}  // namespace privacy
