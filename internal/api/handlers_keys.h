#pragma once
// Provider keys: a user's own keys for the cloud providers (list, add,
// delete), the test of a key before it is saved, and the refresh of the
// providers' model lists with the user's keys.

#include "api/http.h"

namespace api {

class Server;

// GET /api/keys: the names of the caller's providers with a key, never the keys.
void handleListKeys(Server& s, RequestContext& c);
// POST /api/keys {"provider", "api_key"}: stored as sent, replacing an earlier key.
void handleAddKey(Server& s, RequestContext& c);
// DELETE /api/keys/:provider
void handleDeleteKey(Server& s, RequestContext& c);
// POST /api/validate-provider {"provider", "api_key"}: one request to the
// provider; a valid key also refreshes its model list in the background.
void handleValidateProvider(Server& s, RequestContext& c);
// POST /api/models/update/providers {"user_id", "providers"?}
void handleProviderModelsUpdate(Server& s, RequestContext& c);

}  // namespace api
