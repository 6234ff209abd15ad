/*
 * Turns the router API key a request presents into the check that guards authenticated routes.
 * extractAPIKeyFromRequest finds the key, preferring the Authorization header. AuthMiddleware
 * resolves the key's owner through the store and admits the owner's own expired key on
 * kUserOwnExpiredKey routes. It then compares any user the request names with the owner and stores
 * the owner's name and record in the context. RequireCaller applies the same comparison to a name
 * a handler reads from the body.
 */
#include "api/auth.h"

#include "platform/text.h"
#include "store/users.h"

namespace api {

// A non-blank Authorization header decides alone: a malformed one is rejected even when X-API-Key
// holds a valid key. For example, "bearer  abc " yields key "abc", because the scheme ignores
// ASCII case; "Token abc" or "Bearer" alone yields the format rejection.
std::pair<std::string, std::string> extractAPIKeyFromRequest(const RequestContext& c) {
  const std::string authHeader = c.Header("Authorization");
  std::string_view auth = platform::TrimSpace(authHeader);
  if (!auth.empty()) {
    // Splits at the first space only, then trims both halves, so a key can never carry outer
    // blanks.
    auto blank = auth.find(' ');
    if (blank != std::string_view::npos) {
      std::string_view scheme = platform::TrimSpace(auth.substr(0, blank));
      std::string_view key = platform::TrimSpace(auth.substr(blank + 1));
      if (platform::EqualFoldASCII(scheme, "Bearer") && !key.empty()) return {std::string(key), {}};
    }
    return {{}, "Invalid Authorization header format. Expected 'Bearer <api_key>'"};
  }
  const std::string keyHeader = c.Header("X-API-Key");
  std::string_view key = platform::TrimSpace(keyHeader);
  if (!key.empty()) return {std::string(key), {}};
  return {{}, "Missing Authorization header or X-API-Key header"};
}

namespace {

void denyAccess(RequestContext& c) { c.AbortWithStatusJSON(403, {{"error", "access denied"}}); }

// The user a user-scoped request names; empty when it names none.
std::string namedUser(const RequestContext& c, Access access) {
  // kOpen and kKey name nobody, so they skip the owner comparison.
  switch (access) {
    case Access::kUser:
    case Access::kUserOwnExpiredKey:
      return c.Param("id");
    case Access::kUserQuery:
      return c.Query("user_id").value_or("");
    default:
      return {};
  }
}

// An expired key passes only on the marked routes and only for the user the
// path names; everyone else keeps seeing the expiry 401.
std::optional<store::User> ownExpiredKeyOwner(store::Store& s, const RequestContext& c, std::string_view key) {
  // Looks the key up again, this time accepting expiry. The owner is admitted only when their name
  // equals the path's id byte for byte.
  auto owner = store::GetUserByAPIKeyAcceptingExpired(s, key);
  if (!owner || owner->Username != c.Param("id")) return std::nullopt;
  return std::move(*owner);
}

}  // namespace

HandlerFunc AuthMiddleware(std::shared_ptr<store::Store> s, Access access, KeyRejection reject) {
  // The default writes the standard body and aborts, which stops the chain.
  if (reject == nullptr) {
    reject = [](RequestContext& c, int status, const nlohmann::json& body) { c.AbortWithStatusJSON(status, body); };
  }
  return [s = std::move(s), access, reject](RequestContext& c) {
    auto [key, rejection] = extractAPIKeyFromRequest(c);
    if (!rejection.empty()) {
      reject(c, 401, {{"error", rejection}});
      return;
    }
    // Without a store the failure text lacks "expired", so it ends in the "Invalid API key" 401.
    // That also keeps the dereference of s below reachable only when the store exists.
    platform::Result<store::User> user = s ? store::GetUserByAPIKey(*s, key)
                                           : platform::Result<store::User>(platform::Fail("store not initialized"));
    // Expiry is recognised by the word in the store's error message, so that wording is part of
    // this check.
    if (!user && user.error().message().find("expired") != std::string::npos) {
      if (access == Access::kUserOwnExpiredKey) {
        if (auto owner = ownExpiredKeyOwner(*s, c, key)) user = std::move(*owner);
      }
      if (!user) {
        reject(c, 401, {{"error", "API key expired"},
                        {"message", "Your API key has expired. Please rotate it from the dashboard."}});
        return;
      }
    }
    if (!user) {
      reject(c, 401, {{"error", "Invalid API key"}});
      return;
    }
    // Byte for byte: an e-mail address or a case variant names someone else.
    // An absent query user is the caller; a path always names one.
    std::string named = namedUser(c, access);
    bool pathScoped = access == Access::kUser || access == Access::kUserOwnExpiredKey;
    // With kUserQuery and no user_id, the request passes as the caller. On the path marks, an
    // empty :id never equals a user name, so it gets the 403.
    if ((pathScoped || !named.empty()) && named != user->Username) {
      denyAccess(c);
      return;
    }
    c.Set("user_id", user->Username);
    c.Set("user", std::move(*user));
    c.Next();
  };
}

// An empty name passes, leaving the decision to the handler.
bool RequireCaller(RequestContext& c, std::string_view named) {
  if (named.empty() || named == GetUserIDFromContext(c)) return true;
  denyAccess(c);
  return false;
}

// Invalidates nothing; the key keeps working until it is rotated.
void handleLogout(Server&, RequestContext& c) { c.JSON(200, {{"message", "logged out successfully"}}); }

}  // namespace api
