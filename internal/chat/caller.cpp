/*
 * Each reader returns the request-context value stored under its key when it holds that type,
 * otherwise nullopt or an empty string.
 */
#include "chat/caller.h"

#include "store/users.h"

namespace chat {

std::optional<store::User> GetUserFromContext(const RequestContext& c) {
  if (const auto* u = c.GetAs<store::User>("user")) return *u;
  return std::nullopt;
}

std::string GetUserIDFromContext(const RequestContext& c) {
  if (const auto* id = c.GetAs<std::string>("user_id")) return *id;
  return {};
}

}  // namespace chat
