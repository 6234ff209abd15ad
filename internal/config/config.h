#pragma once
// config.yaml in the working directory: listening address and router scoring.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace config {

struct ServerConfig {
  std::string Host;
  int64_t Port = 0;
};

// Decoded from "llms" and used by nothing; kept so the file keeps its shape.
struct LLMConfig {
  std::string ID;
  std::string Provider;
  std::string Model;
  double CostPer1KTokens = 0;
  int64_t TypicalLatencyMs = 0;
  int64_t FreeInputTokens = 0;
  int64_t FreeOutputTokens = 0;
  std::string FreeTokenQuotaPeriod;
};

struct ScoringConfig {
  double MLInfluenceDefault = 0;
  double BehaviorShareDefault = 0;
  double MLCompositeScale = 0;
  // nullopt stands for a table the file did not give.
  std::optional<std::map<std::string, std::vector<double>>> PerArenaWeights;
};

struct Config {
  ServerConfig Server;
  std::vector<LLMConfig> LLMs;
  ScoringConfig Scoring;
};

// Built-in defaults, used whole when the file cannot be read.
Config Defaults();

// Reads config.yaml from `path` (the working directory's file by default).
platform::Result<Config> LoadConfig(const std::string& path = "config.yaml");

// LoadConfig, ending the process with status 1 on a decoding failure.
Config MustLoad(const std::string& path = "config.yaml");

void normalizeScoring(ScoringConfig& scoring);

}  // namespace config
