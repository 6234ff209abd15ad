#pragma once
// Short notices for the users of the local API: one broadcast notice and at
// most one per user, kept in memory only, with the record of which notices the
// poll has already handed to each user.

#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "platform/timeutil.h"

namespace api {

class Server;

struct Notification {
  std::string Message;
  std::string Scope;   // "broadcast" or "user"
  std::string UserID;  // empty for the broadcast
  bool Animated = false;
  platform::SysTime CreatedAt{};
};
void to_json(nlohmann::json& j, const Notification& n);

// The poll's view of a notice.
struct NotificationContent {
  std::string ID;  // "broadcast" or "user:<id>"
  std::string Message;
  std::string Type;
  platform::SysTime CreatedAt{};
  std::string UserID;
};
void to_json(nlohmann::json& j, const NotificationContent& n);

struct NotificationPoll {
  std::optional<NotificationContent> notification;
  bool isNew = false;
};

class NotificationBoard {
 public:
  // Stores the notice under its key, replacing the one there; returns the key.
  std::string Post(Notification n);
  // The user's own notice (none for an empty id), then the broadcast.
  std::vector<Notification> Read(std::string_view userID) const;
  // The first of: own notice not yet delivered, broadcast not yet delivered,
  // own notice, broadcast; the one picked is marked delivered to the user.
  NotificationPoll Poll(const std::string& userID);

 private:
  bool isReadByUser(const std::string& userID, const std::string& key) const;
  void markAsRead(const std::string& userID, const std::string& key);

  // Lock order: notificationsMux before readMutex, never the reverse.
  mutable std::shared_mutex notificationsMux;        // guards notifications
  std::map<std::string, Notification> notifications;  // key -> notice
  std::shared_mutex readMutex;                        // guards readStatus
  std::map<std::string, std::set<std::string>> readStatus;  // user id -> keys delivered
};

// The message check of a post: "" when it may be stored, else the refusal.
std::string notificationMessageError(std::string_view trimmedMessage);

// GET /api/notifications?user_id=
void handleGetNotifications(Server& s, RequestContext& c);
// POST /api/notifications
void handlePostNotification(Server& s, RequestContext& c);
// GET /api/v1/notifications/poll?user_id=
void handleNotificationPoll(Server& s, RequestContext& c);

}  // namespace api
