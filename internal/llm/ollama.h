#pragma once
// What the local runtimes serve: the ollama command-line tool's tables
// ("list", "ps", "show") and a llama.cpp server's OpenAI-style model list.
// Nothing is cached; each call asks the runtime again, though callers asking
// the tool the same thing at the same moment share one run of it.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/context.h"
#include "platform/error.h"

namespace llm {

// One locally served model, whichever runtime reports it.
struct OllamaModel {
  std::string Name;      // as the runtime gives it, for Ollama usually family:tag
  std::string Size;      // as printed ("4.7 GB"); empty for llama.cpp
  std::string Modified;  // the tool's free-text age; empty for running models and llama.cpp
  std::string ID;        // the tool's id column; for llama.cpp the model id
  std::string Family;    // left out of JSON when empty
  bool Running = false;  // left out of JSON when false
  std::string Source;    // "ollama" or "llama_cpp"; left out of JSON when empty

  bool operator==(const OllamaModel&) const = default;
};

void to_json(nlohmann::json& j, const OllamaModel& m);

// "name", "raw_info" (the whole "show" output) and "retrieved_at" (UTC, RFC 3339).
using OllamaShowInfo = std::map<std::string, std::string>;

// Installed models in the tool's order, each marked running when a loaded
// model has its name or base name. A failing "ps" only loses the marks.
platform::Result<std::vector<OllamaModel>> GetOllamaModels(const platform::Context& ctx);
// Loaded models, all marked running.
platform::Result<std::vector<OllamaModel>> GetRunningOllamaModels(const platform::Context& ctx);
// True when "ollama list" runs and exits with status 0.
bool CheckOllamaAvailable(const platform::Context& ctx);
platform::Result<OllamaShowInfo> GetOllamaModelInfo(const platform::Context& ctx, std::string_view name);

// Readers of the tool's tables.
platform::Result<std::vector<OllamaModel>> parseOllamaList(std::string_view output);
platform::Result<std::vector<OllamaModel>> parseOllamaPs(std::string_view output);

// The tool sits on the request path, so each run has a time limit (a few
// seconds) after which it is killed; tests shorten it.
std::chrono::milliseconds OllamaTimeLimit();
void SetOllamaTimeLimitForTesting(std::chrono::milliseconds limit);  // zero restores the default

}  // namespace llm
