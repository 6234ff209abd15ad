// The interaction history routes. Each acts on the user named in the path,
// who is the caller (the route table's user mark sees to that).

#include <charconv>

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "api/history.h"
#include "api/server.h"
#include "logging/logging.h"
#include "platform/text.h"

namespace api {

namespace {

using json = nlohmann::json;
using logging::ErrorLogger;

// A whole decimal integer with an optional sign and nothing else around it.
std::optional<int64_t> parseInteger(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

constexpr int64_t kMaxRows = 5000;

}  // namespace

int64_t interactionListLimit(const std::optional<std::string>& raw) {
  if (!raw) return 50;
  auto v = parseInteger(*raw);
  if (!v) return 50;
  if (*v <= 0 || *v > kMaxRows) return kMaxRows;
  return *v;
}

int64_t recalculationLimit(const std::optional<std::string>& raw) {
  if (!raw) return kMaxRows;
  auto v = parseInteger(platform::TrimSpace(*raw));
  if (!v || *v <= 0) return kMaxRows;
  return *v;
}

void handleGetUserInteractions(Server& s, RequestContext& c) {
  std::string user = c.Param("id");
  if (user.empty()) {
    c.JSON(400, {{"error", "user_id required"}});
    return;
  }
  if (!s.Store) {
    c.JSON(500, {{"error", "store not initialized"}});
    return;
  }
  auto rows = store::GetUserInteractionHistory(*s.Store, user, interactionListLimit(c.Query("limit")));
  if (!rows) {
    ErrorLogger.Printf("Failed to get user interactions for {}: {}", user, rows.error().message());
    c.JSON(500, {{"error", "failed to retrieve interactions"}});
    return;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : *rows) list.push_back(row);
  c.OrderedJSON(200, {{"interactions", std::move(list)}, {"count", rows->size()}});
}

void handleUpdateInteractionRating(Server& s, RequestContext& c) {
  std::string user = c.Param("id");
  std::string requestID = c.Param("request_id");
  if (user.empty() || requestID.empty()) {
    c.JSON(400, {{"error", "user_id and request_id required"}});
    return;
  }
  // Only a whole number from 1 to 5 is a rating; 0 reads as missing.
  int64_t value = 0;
  if (!BodyBinder::Decoder(c, "interactionRatingRequest").Int({"rating", kRequired}, value) || value < 1 ||
      value > 5) {
    c.JSON(400, {{"error", "invalid request body"}});
    return;
  }
  if (!s.Store) {
    c.JSON(500, {{"error", "store not initialized"}});
    return;
  }
  // Only the named user's own row: a request id alone must not reach another account.
  auto rated = store::UpdateUserInteractionRatingForUser(*s.Store, user, requestID, value);
  if (!rated) {
    ErrorLogger.Printf("Failed to update rating for request {}: {}", requestID, rated.error().message());
    c.JSON(500, {{"error", "failed to update rating"}});
    return;
  }
  if (*rated == 0) {
    c.JSON(404, {{"error", "interaction not found"}});
    return;
  }
  c.JSON(200, {{"status", "success"}, {"request_id", requestID}, {"rating", value}});
}

void handleRecalculateInteractionCosts(Server& s, RequestContext& c) {
  std::string user = c.Param("id");
  if (user.empty()) {
    c.JSON(400, {{"error", "user_id required"}});
    return;
  }
  if (!s.Store) {
    c.JSON(500, {{"error", "store not initialized"}});
    return;
  }
  store::Store& db = *s.Store;
  auto rows = store::GetUserInteractionHistory(db, user, recalculationLimit(c.Query("limit")));
  if (!rows) {
    ErrorLogger.Printf("Failed to get interactions for {}: {}", user, rows.error().message());
    c.JSON(500, {{"error", "failed to get interactions"}});
    return;
  }
  PriceLookup lookup = [&db](const std::string& provider, const std::string& model) {
    return store::GetModelPricing(db, provider, model);
  };
  int64_t updated = 0;
  for (const auto& row : *rows) {
    double cost = recalculatedCostCents(row, lookup);
    // By row id, so rows stored without a request id are written too, and a
    // row counts only when it was written.
    auto written = store::UpdateInteractionCostByID(db, user, row.ID, cost);
    if (!written) {
      ErrorLogger.Printf("Failed to update cost for {}: {}", row.RequestID, written.error().message());
      continue;
    }
    if (*written > 0) ++updated;
  }
  auto total = static_cast<int64_t>(rows->size());
  c.JSON(200, {{"status", "success"}, {"user_id", user}, {"total", total}, {"updated", updated},
               {"skipped", total - updated}});
}

}  // namespace api
