// Account routes. Replies are built field by field: a store User carries the
// key columns and never crosses the API whole.

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "api/handlers_accounts.h"
#include "api/passwords.h"
#include "api/server.h"
#include "logging/logging.h"
#include "store/interactions.h"
#include "store/row_time.h"
#include "store/users.h"

namespace api {

namespace {

using nlohmann::json;

// An unset time becomes an empty string rather than null, so the two sync fields in the user reply
// are always strings.
std::string optionalTime(const std::optional<platform::SysTime>& t) {
  return t ? platform::FormatRFC3339UTC(*t) : std::string();
}

}  // namespace

// Returns the server's store, or null when there is none; on null the 500 reply has already been
// written, so callers must return without answering again.
store::Store* storeOr500(Server& s, RequestContext& c) {
  if (!s.Store) c.JSON(500, {{"error", "store not initialized"}});
  return s.Store.get();
}

// Binds and checks the body, cleans the user name, hashes the password, adds the account, then
// generates and stores its first API key. A failure in the key steps answers 500 after the account
// has already been added.
void handleCreateUser(Server& s, RequestContext& c) {
  store::User u;
  std::string password;
  auto bind = BodyBinder::Rules(c);
  bind.Text({"username", kRequired}, u.Username)
      .Text({"email", kRequired, 0, kEmail}, u.Email)
      .Text({"password", kRequired, 8}, password);
  if (!bind) return abortBind(c, bind);
  // The cleaned name replaces the submitted one, so the store, the key assignment and the reply
  // all use the cleaned form.
  auto name = store::CleanUsername(u.Username);
  if (!name) return answerError(c, 400, name.error().message());
  u.Username = std::move(*name);
  // The store is checked only after binding, so a malformed body gets its 400 even when no store
  // is set.
  auto* st = storeOr500(s, c);
  if (!st) return;
  auto hash = hashPassword(password);
  if (!hash) return answerError(c, 500, "failed to create user");
  u.PasswordHash = *hash;
  if (auto added = store::AddUser(*st, u); !added) {
    // Sign-in finds an account by name or e-mail: each may name one account only.
    if (added.error().Is(platform::code::kConflict)) return answerError(c, 409, added.error().message());
    return answerError(c, 500, "failed to create user");
  }
  // Read back only for the store-assigned ID; if this read fails, the reply carries id 0 instead
  // of failing the request.
  auto created = store::GetUser(*st, u.Username);
  auto key = store::GenerateAPIKey();
  if (!key) {
    logging::ErrorLogger.Printf("Failed to generate API key for user {}: {}", u.Username, key.error());
    return answerError(c, 500, "failed to generate API key");
  }
  if (auto stored = store::SetUserAPIKey(*st, u.Username, *key); !stored) {
    logging::ErrorLogger.Printf("Failed to store API key for user {}: {}", u.Username, stored.error());
    return answerError(c, 500, "failed to store API key");
  }
  c.JSON(201, {{"id", created ? created->ID : 0},
               {"username", u.Username},
               {"email", u.Email},
               {"api_key", *key},
               {"message",
                "Account created! Copy your API key above and use it in API requests with 'Authorization: Bearer "
                "<api_key>'"}});
}

// Any lookup failure, including a store error, answers 404. The reply is built field by field, so
// the password hash and key columns are never included.
void handleGetUser(Server& s, RequestContext& c) {
  auto* st = storeOr500(s, c);
  if (!st) return;
  auto u = store::GetUser(*st, c.Param("id"));
  if (!u) return answerError(c, 404, "user not found");
  c.JSON(200, {{"id", u->ID},
               {"username", u->Username},
               {"email", u->Email},
               {"cloud_api_key_synced_at", optionalTime(u->CloudAPIKeySyncedAt)},
               {"last_model_update_at", optionalTime(u->LastModelUpdateAt)},
               {"created_at", store::rowtime::ToJSON(u->CreatedAt)}});
}

// Both fields are optional and checked only when present. The loaded record is written back
// through UpdateUser even when no e-mail was sent.
void handleUpdateUser(Server& s, RequestContext& c) {
  // A present key follows the rules of creation; null counts as absent.
  std::optional<std::string> email, password;
  auto bind = BodyBinder::Rules(c);
  bind.Text({"email", !kRequired, 0, kEmail}, email).Text({"password", !kRequired, 8}, password);
  if (!bind) return abortBind(c, bind);
  auto* st = storeOr500(s, c);
  if (!st) return;
  auto u = store::GetUser(*st, c.Param("id"));
  if (!u) return answerError(c, 404, "user not found");
  if (email) u->Email = *email;
  // The e-mail first: one refused as another account's leaves the password unchanged too.
  if (auto updated = store::UpdateUser(*st, *u); !updated) {
    if (updated.error().Is(platform::code::kConflict)) return answerError(c, 409, updated.error().message());
    return answerError(c, 500, "failed to update user");
  }
  if (password) {
    auto hash = hashPassword(*password);
    // A hashing failure and a store failure give the same 500; by this point any e-mail change is
    // already stored.
    if (!hash || !store::SetUserPassword(*st, u->Username, *hash)) {
      return answerError(c, 500, "failed to update password");
    }
  }
  c.JSON(200, {{"message", "user updated successfully"}});
}

// Every delete failure answers 500; a missing user is not told apart here.
void handleDeleteUser(Server& s, RequestContext& c) {
  auto* st = storeOr500(s, c);
  if (!st) return;
  if (!store::DeleteUser(*st, c.Param("id"))) return answerError(c, 500, "failed to delete user");
  c.JSON(200, {{"message", "user deleted successfully"}});
}

void handleGetUserStats(Server& s, RequestContext& c) {
  auto* st = storeOr500(s, c);
  if (!st) return;
  auto stats = store::GetUserStats(*st, c.Param("id"));
  if (!stats) return answerError(c, 500, "failed to retrieve stats");
  json models = json::array();
  // Each entry the store returns is copied into a JSON array, so a user with no stats gets an
  // empty array rather than null.
  for (const auto& m : *stats) models.push_back(m);
  c.JSON(200, {{"models", std::move(models)}});
}

}  // namespace api
