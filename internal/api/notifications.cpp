// The notice board and its three routes.

#include "api/notifications.h"

#include <mutex>

#include "api/auth.h"
#include "api/http.h"
#include "api/server.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace api {

namespace {

using json = nlohmann::json;

// The single broadcast slot; user notices are stored under "user:<id>", so a user id of
// "broadcast" becomes "user:broadcast" and cannot overwrite it.
constexpr std::string_view kBroadcastKey = "broadcast";
constexpr size_t kMaxMessageCodePoints = 100;
constexpr std::string_view kBroadcastRefused = "notices for everybody come from the service only";

std::string userKey(std::string_view userID) { return "user:" + std::string(userID); }

// The storage key becomes the ID and the Scope becomes the Type of the poll's view.
NotificationContent contentOf(const std::string& key, const Notification& n) {
  return {key, n.Message, n.Scope, n.CreatedAt, n.UserID};
}

}  // namespace

// user_id is left out for the broadcast notice, whose UserID is empty.
void to_json(json& j, const Notification& n) {
  j = json{{"message", n.Message}, {"scope", n.Scope}};
  if (!n.UserID.empty()) j["user_id"] = n.UserID;
  j["animated"] = n.Animated;
  j["created_at"] = platform::FormatRFC3339NanoUTC(n.CreatedAt);
}

void to_json(json& j, const NotificationContent& n) {
  j = json{{"id", n.ID},
           {"message", n.Message},
           {"type", n.Type},
           {"created_at", platform::FormatRFC3339NanoUTC(n.CreatedAt)}};
  if (!n.UserID.empty()) j["user_id"] = n.UserID;
}

// One notice per key: a second post for the same user replaces the first. Read status is kept per
// key, not per notice, so a user who has already polled this key sees the replacement as
// delivered.
std::string NotificationBoard::Post(Notification n) {
  std::string key = n.UserID.empty() ? std::string(kBroadcastKey) : userKey(n.UserID);
  std::unique_lock lock(notificationsMux);
  notifications[key] = std::move(n);
  return key;
}

// Returns zero, one or two copies, the user's own first, taken under the shared lock.
std::vector<Notification> NotificationBoard::Read(std::string_view userID) const {
  std::vector<Notification> out;
  std::shared_lock lock(notificationsMux);
  if (!userID.empty()) {
    if (auto it = notifications.find(userKey(userID)); it != notifications.end()) out.push_back(it->second);
  }
  if (auto it = notifications.find(std::string(kBroadcastKey)); it != notifications.end()) out.push_back(it->second);
  return out;
}

bool NotificationBoard::isReadByUser(const std::string& userID, const std::string& key) const {
  auto it = readStatus.find(userID);
  return it != readStatus.end() && it->second.contains(key);
}

void NotificationBoard::markAsRead(const std::string& userID, const std::string& key) {
  readStatus[userID].insert(key);
}

// Takes notificationsMux shared, then readMutex exclusively, in the order the header requires.
NotificationPoll NotificationBoard::Poll(const std::string& userID) {
  std::shared_lock notices(notificationsMux);
  std::unique_lock reads(readMutex);
  const std::string ownKey = userKey(userID);
  const std::string broadcastKey(kBroadcastKey);
  const Notification* own = nullptr;
  if (auto it = notifications.find(ownKey); it != notifications.end() && it->second.UserID == userID) {
    own = &it->second;
  }
  const Notification* broadcast = nullptr;
  if (auto it = notifications.find(broadcastKey); it != notifications.end()) broadcast = &it->second;

  struct Choice {
    const Notification* notice;
    const std::string& key;
    bool wantNew;
  };
  // Trace: own delivered, broadcast not yet, so the broadcast comes back with isNew true; on the
  // next poll both are delivered, so the own notice comes back with isNew false.
  const Choice order[] = {{own, ownKey, true}, {broadcast, broadcastKey, true}, {own, ownKey, false},
                          {broadcast, broadcastKey, false}};
  for (const auto& choice : order) {
    // Skipped when absent, or when its read state does not fit this pass: the first two passes
    // take only undelivered notices and the last two only delivered ones.
    if (choice.notice == nullptr || isReadByUser(userID, choice.key) == choice.wantNew) continue;
    markAsRead(userID, choice.key);
    return {contentOf(choice.key, *choice.notice), choice.wantNew};
  }
  // Nothing at all is returned only when neither notice exists.
  return {};
}

std::string notificationMessageError(std::string_view trimmed) {
  if (trimmed.empty()) return "message is required";
  size_t points = 0;
  // NextCodePoint advances i, and each step counts one point, so 100 two-byte letters (200 bytes)
  // still pass.
  for (size_t i = 0; i < trimmed.size(); ++points) platform::NextCodePoint(trimmed, i);
  if (points > kMaxMessageCodePoints) return "message must be 100 characters or fewer";
  return {};
}

void handleGetNotifications(Server& s, RequestContext& c) {
  std::string userID(platform::TrimUnicodeSpace(c.Query("user_id").value_or("")));
  auto list = s.notifications.Read(userID);
  // An empty list is sent as null, not as [].
  c.JSON(200, {{"messages", list.empty() ? json(nullptr) : json(list)}});
}

void handlePostNotification(Server& s, RequestContext& c) {
  Notification n;
  // A body that does not bind, for example one without a message, is refused with 400.
  if (!BodyBinder::Rules(c).Text({"message", kRequired}, n.Message).Text({"user_id"}, n.UserID).Bool({"animated"}, n.Animated)) {
    c.JSON(400, {{"error", "invalid request body"}});
    return;
  }
  // Trimming comes before the check, so a message of only spaces counts as empty.
  n.Message = std::string(platform::TrimUnicodeSpace(n.Message));
  if (auto refusal = notificationMessageError(n.Message); !refusal.empty()) {
    c.JSON(400, {{"error", refusal}});
    return;
  }
  n.UserID = std::string(platform::TrimUnicodeSpace(n.UserID));
  // Nobody puts text in front of another user: a notice is for its poster
  // alone, and one for everybody comes only from the service itself.
  if (n.UserID.empty()) return answerError(c, 403, kBroadcastRefused);
  // The caller must be the named user; on refusal RequireCaller has already answered.
  if (!RequireCaller(c, n.UserID)) return;
  n.Scope = "user";
  n.CreatedAt = platform::Now();
  // The scope is copied before n is moved into the board.
  std::string scope = n.Scope;
  logging::InfoLogger.Printf("Notification posted: scope={}, user_id={}, message={}", scope, n.UserID, n.Message);
  s.notifications.Post(std::move(n));
  c.JSON(200, {{"message", "notification stored"}, {"scope", scope}});
}

void handleNotificationPoll(Server& s, RequestContext& c) {
  std::string userID = c.Query("user_id").value_or("");
  // The query wins; the header is read only when the query is empty.
  bool fromHeader = userID.empty();
  if (fromHeader) userID = c.Header("X-User-ID");
  if (userID.empty()) {
    c.JSON(400, {{"error", "Bad Request"}, {"details", "user_id is required (X-User-ID header or query param)"}});
    return;
  }
  // The query is checked by the route's user mark; the header is checked here.
  if (fromHeader && !RequireCaller(c, userID)) return;
  NotificationPoll poll = s.notifications.Poll(userID);
  // With nothing to deliver, the notification is null and is_new is false.
  c.JSON(200, {{"notification", poll.notification ? json(*poll.notification) : json(nullptr)},
               {"is_new", poll.isNew}});
}

}  // namespace api
