#pragma once
// Who is calling: the typed readers of what the API-key check attached to the
// request ("user_id", the user NAME, and "user", the record).

#include <optional>
#include <string>

#include "chat/http.h"

namespace store {
struct User;
}

namespace chat {

// The record the key check attached, or nothing on routes without it.
std::optional<store::User> GetUserFromContext(const RequestContext& c);
// The caller's user name, empty on routes without the key check.
std::string GetUserIDFromContext(const RequestContext& c);

}  // namespace chat
