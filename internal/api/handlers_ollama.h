#pragma once
// The local runtimes as the console and other clients see them: the models
// Ollama and a llama.cpp server serve, one Ollama model's description, a
// status summary, a non-streaming pass-through of an Ollama generate request,
// and the global table of local-model aliases.

#include "api/http.h"

namespace api {

class Server;

// GET /api/ollama/models: Ollama's models, then llama.cpp's, with the counts.
void handleGetOllamaModels(Server& s, RequestContext& c);
// GET /api/ollama/models/:name
void handleGetOllamaModelInfo(Server& s, RequestContext& c);
// GET /api/ollama/status
void handleCheckOllamaStatus(Server& s, RequestContext& c);
// POST /api/ollama/generate: "stream" forced to false; the upstream status and body as they came.
void handleOllamaGenerate(Server& s, RequestContext& c);
// GET /api/local-model-aliases
void handleListLocalModelAliases(Server& s, RequestContext& c);
// POST /api/local-model-aliases: inserts or replaces, and drops the derived quality record.
void handleSaveLocalModelAlias(Server& s, RequestContext& c);
// DELETE /api/local-model-aliases/:id
void handleDeleteLocalModelAlias(Server& s, RequestContext& c);

// The ":id" of an alias route read as a formatted scan reads one integer
// (leading blanks and a sign, digits up to the first other character);
// nothing when no integer is there.
std::optional<int64_t> scanAliasID(std::string_view text);

}  // namespace api
