// The download of a trained recommendations file from the cloud training
// service into data/artifacts.

#include <fstream>
#include <system_error>

#include "api/training_handlers.h"
#include "config/cloud.h"
#include "llm/http_client.h"
#include "llm/reply.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace api {

namespace {

// Removes every trailing '/', so "svc//" becomes "svc" and "/" becomes empty; the result is later
// joined with paths that begin with '/', which would otherwise double the slash.
std::string withoutTrailingSlashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// A relative path, so the artifacts land under the process's working directory.
const std::filesystem::path kArtifactsDir = std::filesystem::path("data") / "artifacts";

}  // namespace

// A non-blank TRAINING_SERVICE_URL, trimmed of spaces and trailing slashes, wins; otherwise the
// cloud base plus "/api/v1"; an empty result means neither is set, and the download reports "not
// configured".
std::string trainingServiceBase() {
  std::string configured =
      withoutTrailingSlashes(platform::TrimSpace(platform::Getenv("TRAINING_SERVICE_URL").value_or("")));
  if (!configured.empty()) return configured;
  // The training key travels there: the cloud address is https except on loopback.
  auto cloud = config::CloudAPIBase();
  return cloud ? *cloud + "/api/v1" : std::string();
}

// The default is "recommendations_<user>.json"; a non-empty "filename=" value replaces it, so the
// header attachment; filename="recs.json" yields recs.json.
std::string recommendationsFileName(std::string_view contentDisposition, std::string_view userID) {
  std::string name = "recommendations_" + std::string(userID) + ".json";
  constexpr std::string_view kMarker = "filename=";
  if (auto at = contentDisposition.find(kMarker); at != std::string_view::npos) {
    std::string_view given = contentDisposition.substr(at + kMarker.size());
    // Quotes and blanks come off both ends, in any mix.
    auto isTrim = [](char ch) { return ch == '"' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!given.empty() && isTrim(given.front())) given.remove_prefix(1);
    while (!given.empty() && isTrim(given.back())) given.remove_suffix(1);
    if (!given.empty()) name = std::string(given);
  }
  // Only the part after the last '/' or '\' is kept: "a/b\c.json" gives "c.json", and a name
  // ending in a separator comes out empty, which the caller rejects.
  if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
  return name;
}

// Builds the request, fetches, checks the status, picks the file name and writes the body; the
// returned info carries the path and the byte count, with empty version and generation time.
platform::Result<recDownloadInfo> downloadAndLoadRecommendations(const platform::Context& ctx, std::string_view userID,
                                                                 std::string_view key) {
  std::string base = trainingServiceBase();
  if (base.empty()) return platform::Fail("training service not configured");
  llm::HttpRequest req;
  req.url = base + "/recommendations/download?user_id=" + llm::reply::QueryEscape(userID);
  if (!key.empty()) req.headers.emplace_back("X-API-Key", std::string(key));
  // Built on the first call and then shared by every later call.
  static const llm::HttpClient client;
  auto res = client.Do(ctx, req);
  if (!res) return platform::FailWrap(res.error(), "download request failed");
  // Any lower status has its body written as the file.
  if (res->status >= 400) {
    return platform::Fail("download returned {}: {}", res->status, platform::TrimSpace(res->body));
  }

  std::string name = recommendationsFileName(res->Header("Content-Disposition"), userID);
  // "." and ".." would name a directory rather than a file.
  if (name.empty() || name == "." || name == "..") {
    return platform::Fail("failed to create local file: invalid file name {}", platform::Quote(name));
  }
  std::error_code ec;
  // Succeeds without change when the directory already exists.
  std::filesystem::create_directories(kArtifactsDir, ec);
  if (ec) return platform::Fail("failed to create local file: {}", ec.message());
  std::filesystem::path path = kArtifactsDir / name;
  // trunc overwrites an earlier download of the same name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return platform::Fail("failed to create local file: open {}: cannot create file", path.string());
  out.write(res->body.data(), static_cast<std::streamsize>(res->body.size()));
  // Closing flushes the stream, so checking it afterwards also catches a failed flush.
  out.close();
  if (!out) return platform::Fail("failed to write local file: write {}: write failed", path.string());
  // The size is the body's length, not a size read back from the disk.
  return recDownloadInfo{path.string(), "", "", static_cast<int64_t>(res->body.size())};
}

}  // namespace api
