#pragma once
// The router-API-key check in front of authenticated routes, and the typed
// readers handlers use to learn who is calling.

#include <optional>
#include <string_view>
#include <string>
#include <utility>

#include "api/http.h"
#include "chat/caller.h"

namespace store {
class Store;
struct User;
}  // namespace store

namespace api {

class Server;

// The key a request presents ("Authorization: Bearer <key>", else "X-API-Key")
// and the rejection text when it presents none usable; exactly one is non-empty.
std::pair<std::string, std::string> extractAPIKeyFromRequest(const RequestContext& c);

// Who may call a route. Each row of the route table carries one mark; no
// handler runs a key check of its own.
enum class Access {
  kOpen,  // no key
  kKey,   // a valid router API key; the handler acts for the key's owner
  kUser,  // kKey, and the ":id" path segment must name the key's owner
  kUserOwnExpiredKey,  // kUser, but the named user's own expired key passes too, so it can be renewed
  kUserQuery,          // kKey, and a non-empty "user_id" query must name the key's owner
};

// Writes a failed key check's 401 in a route's own error shape, from the
// standard body ({"error": ...}); it must stop the chain.
using KeyRejection = void (*)(RequestContext& c, int status, const nlohmann::json& body);

// Looks the key's owner up and sets "user_id" (the user NAME) and "user"; any
// failure answers 401 and stops the chain. A store failure is a 401 too. For
// the user marks it then answers 403 {"error": "access denied"} when the
// request names another user. `reject`, when given, writes the 401s.
HandlerFunc AuthMiddleware(std::shared_ptr<store::Store> s, Access access = Access::kKey,
                           KeyRejection reject = nullptr);

// For routes that name their user in the body: right after binding, before
// any effect. A non-empty `named` other than the caller answers the 403 and
// returns false; an empty one is left to the handler.
bool RequireCaller(RequestContext& c, std::string_view named);

// The readers of what AuthMiddleware attached.
using chat::GetUserFromContext;
using chat::GetUserIDFromContext;

// POST /api/auth/logout: keys stay valid until rotated, so this only answers.
void handleLogout(Server& s, RequestContext& c);

}  // namespace api
