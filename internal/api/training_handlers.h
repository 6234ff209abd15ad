#pragma once
// The local trainer's routes: training on feedback the client sends, the
// trainer's read-outs, the user's training key for the cloud training service,
// and the download of a trained recommendations file from that service.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "api/http.h"
#include "platform/context.h"
#include "platform/error.h"

namespace api {

class Server;

// POST /api/v1/train, /api/v1/training/trigger, /v1/training/trigger
void handleTrainingTrigger(Server& s, RequestContext& c);
// GET /api/v1/training/status, /v1/training/status
void handleTrainingStatus(Server& s, RequestContext& c);
// GET /api/v1/training/interaction-count
void handleTrainingInteractionCount(Server& s, RequestContext& c);
// GET /api/v1/training/history
void handleTrainingHistory(Server& s, RequestContext& c);
// GET /api/v1/training/affinities
void handleTrainingAffinities(Server& s, RequestContext& c);
// GET and POST /api/v1/training/key
void handleGetTrainingKey(Server& s, RequestContext& c);
void handleSaveTrainingKey(Server& s, RequestContext& c);
// GET /api/v1/recommendations/download
void handleDownloadRecommendations(Server& s, RequestContext& c);

// The result of one download.
struct recDownloadInfo {
  std::string path;
  std::string version;
  std::string generatedAt;
  int64_t sizeBytes = 0;
};

// The training service's base address: TRAINING_SERVICE_URL, else the cloud
// account service's API base; empty when neither is configured.
std::string trainingServiceBase();

// The file name a download is written under: the reply's Content-Disposition
// name when it gives one, else "recommendations_<user>.json", cut to its last
// path element so that it always lands directly in the artifacts folder.
std::string recommendationsFileName(std::string_view contentDisposition, std::string_view userID);

// GETs the user's recommendations from the training service with the key and
// writes them into data/artifacts (relative to the working directory).
platform::Result<recDownloadInfo> downloadAndLoadRecommendations(const platform::Context& ctx, std::string_view userID,
                                                                 std::string_view key);

}  // namespace api
