#pragma once
// The router-API-key check in front of authenticated routes, and the typed
// readers handlers use to learn who is calling.

#include <optional>
#include <string>
#include <utility>

#include "api/http_context.h"

namespace store {
class Store;
struct User;
}  // namespace store

namespace api {

class Server;

// The key a request presents ("Authorization: Bearer <key>", else "X-API-Key")
// and the rejection text when it presents none usable; exactly one is non-empty.
std::pair<std::string, std::string> extractAPIKeyFromRequest(const RequestContext& c);

// Looks the key's owner up and sets "user_id" (the user NAME) and "user"; any
// failure answers 401 and stops the chain. A store failure is a 401 too.
HandlerFunc AuthMiddleware(std::shared_ptr<store::Store> s);

// The record AuthMiddleware attached, or nothing on routes without it.
std::optional<store::User> GetUserFromContext(const RequestContext& c);
// The caller's user name, empty on routes without AuthMiddleware.
std::string GetUserIDFromContext(const RequestContext& c);

// POST /api/auth/logout: keys stay valid until rotated, so this only answers.
void handleLogout(Server& s, RequestContext& c);

}  // namespace api
