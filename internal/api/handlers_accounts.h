#pragma once
// Accounts, sign-in, router API keys and routing preferences of the management
// API. Each handler acts for the caller the route's access mark established.

#include "api/http.h"
#include "platform/context.h"

namespace store {
class Store;
}

namespace api {

class Server;

// The server's store, or nothing after answering 500 "store not initialized".
store::Store* storeOr500(Server& s, RequestContext& c);

// ---- accounts and sign-in
void handleCreateUser(Server& s, RequestContext& c);    // POST /api/users
void handleGetUser(Server& s, RequestContext& c);       // GET /api/users/:id
void handleUpdateUser(Server& s, RequestContext& c);    // PUT /api/users/:id
void handleDeleteUser(Server& s, RequestContext& c);    // DELETE /api/users/:id
void handleGetUserStats(Server& s, RequestContext& c);  // GET /api/users/:id/stats
void handleLogin(Server& s, RequestContext& c);         // POST /api/auth/login

// ---- router API keys
void handleSetUserAPIKey(Server& s, RequestContext& c);            // PUT /api/users/:id/api-key
void handleGetUserAPIKey(Server& s, RequestContext& c);            // GET /api/users/:id/api-key
void handleRotateUserAPIKey(Server& s, RequestContext& c);         // POST /api/users/:id/api-key/rotate
void handleRevealProfileAPIKey(Server& s, RequestContext& c);      // POST /api/v1/profile/api-key
void handleRegenerateProfileAPIKey(Server& s, RequestContext& c);  // POST /api/v1/profile/api-key/regenerate

// ---- routing preferences
void handleGetUserPreferences(Server& s, RequestContext& c);     // GET /api/users/:id/preferences
void handleUpdateUserPreferences(Server& s, RequestContext& c);  // PUT /api/users/:id/preferences
void handleV1GetUserPrefs(Server& s, RequestContext& c);         // GET /v1/user/preferences
void handleV1SetUserPrefs(Server& s, RequestContext& c);         // POST /v1/user/preferences

// Creates the built-in users "test-user" and "default" when missing and resets
// their preferences; the server runs it once at start as a counted task.
void seedDefaultUsers(store::Store& st, const platform::Context& ctx);

}  // namespace api
