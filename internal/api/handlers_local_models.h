#pragma once
// A user's two registries of models besides the cloud providers: local models
// (served by a local runtime) and custom endpoints (OpenAI- or
// Ollama-compatible servers at a base URL of the user's choice), with the
// probe that checks an endpoint before it is saved. The user is the ":id"
// path segment, which the access mark has already matched with the caller.

#include "api/http.h"

namespace api {

class Server;

// GET /api/users/:id/local-models
void handleListLocalModels(Server& s, RequestContext& c);
// POST /api/users/:id/local-models: 201 with the stored row.
void handleAddLocalModel(Server& s, RequestContext& c);
// PUT /api/users/:id/local-models/:model_id: the path names the row.
void handleUpdateLocalModel(Server& s, RequestContext& c);
// DELETE /api/users/:id/local-models/:model_id
void handleDeleteLocalModel(Server& s, RequestContext& c);

// GET /api/users/:id/custom-models: newest first, "has_api_key" and never the key.
void handleListCustomModels(Server& s, RequestContext& c);
// POST /api/users/:id/custom-models: a new "custom-" id.
void handleAddCustomModel(Server& s, RequestContext& c);
// PUT /api/users/:id/custom-models/:model_id: an empty key keeps the stored one.
void handleUpdateCustomModel(Server& s, RequestContext& c);
// DELETE /api/users/:id/custom-models/:model_id
void handleDeleteCustomModel(Server& s, RequestContext& c);
// POST /api/users/:id/custom-models/validate: probes the endpoint's model list.
void handleValidateCustomModel(Server& s, RequestContext& c);

}  // namespace api
