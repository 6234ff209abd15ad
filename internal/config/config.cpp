#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "logging/logging.h"
#include "platform/text.h"

namespace config {

namespace {

// The member of a YAML mapping whose key matches `key` without regard to case.
YAML::Node member(const YAML::Node& map, const std::string& key) {
  if (!map.IsMap()) return YAML::Node();
  for (const auto& kv : map) {
    if (kv.first.IsScalar() && platform::EqualFoldASCII(kv.first.Scalar(), key)) return kv.second;
  }
  return YAML::Node();
}

std::string typeName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "!!seq";
    case YAML::NodeType::Map: return "!!map";
    default: return "!!str";
  }
}

struct Decoder {
  std::vector<std::string> errors;

  void fail(const YAML::Node& n, const std::string& target) {
    std::string value = n.IsScalar() ? "`" + n.Scalar() + "`" : "";
    errors.push_back(fmt::format("line {}: cannot unmarshal {} {}into {}", n.Mark().line + 1, typeName(n),
                                 value.empty() ? "" : value + " ", target));
  }

  template <class T>
  void scalar(const YAML::Node& map, const std::string& key, T& out, const char* target) {
    YAML::Node n = member(map, key);
    if (!n || n.IsNull()) return;
    if (!n.IsScalar()) return fail(n, target);
    try {
      out = n.as<T>();
    } catch (const YAML::Exception&) {
      fail(n, target);
    }
  }

  bool mapping(const YAML::Node& n, const char* target) {
    if (!n || n.IsNull()) return false;
    if (!n.IsMap()) {
      fail(n, target);
      return false;
    }
    return true;
  }
};

void decodeScoring(Decoder& d, const YAML::Node& n, ScoringConfig& s) {
  if (!d.mapping(n, "config.ScoringConfig")) return;
  d.scalar(n, "ml_influence_default", s.MLInfluenceDefault, "float64");
  d.scalar(n, "behavior_share_default", s.BehaviorShareDefault, "float64");
  d.scalar(n, "ml_composite_scale", s.MLCompositeScale, "float64");
  YAML::Node arenas = member(n, "per_arena_weights");
  if (!d.mapping(arenas, "map[string][]float64")) return;
  std::map<std::string, std::vector<double>> table;
  for (const auto& kv : arenas) {
    std::vector<double> values;
    if (kv.second.IsSequence()) {
      for (const auto& v : kv.second) {
        try {
          values.push_back(v.as<double>());
        } catch (const YAML::Exception&) {
          d.fail(v, "float64");
        }
      }
    } else if (!kv.second.IsNull()) {
      d.fail(kv.second, "[]float64");
    }
    if (!kv.first.IsScalar()) {
      d.fail(kv.first, "string");
      continue;
    }
    table[kv.first.Scalar()] = values;
  }
  s.PerArenaWeights = std::move(table);
}

void decodeLLMs(Decoder& d, const YAML::Node& n, std::vector<LLMConfig>& out) {
  if (!n || n.IsNull()) return;
  if (!n.IsSequence()) return d.fail(n, "[]config.LLMConfig");
  for (const auto& item : n) {
    LLMConfig c;
    if (d.mapping(item, "config.LLMConfig")) {
      d.scalar(item, "id", c.ID, "string");
      d.scalar(item, "provider", c.Provider, "string");
      d.scalar(item, "model", c.Model, "string");
      d.scalar(item, "cost_per_1k_tokens", c.CostPer1KTokens, "float64");
      d.scalar(item, "typical_latency_ms", c.TypicalLatencyMs, "int");
      d.scalar(item, "free_input_tokens", c.FreeInputTokens, "int");
      d.scalar(item, "free_output_tokens", c.FreeOutputTokens, "int");
      d.scalar(item, "free_token_quota_period", c.FreeTokenQuotaPeriod, "string");
    }
    out.push_back(c);
  }
}

}  // namespace

Config Defaults() {
  Config c;
  c.Server.Host = "127.0.0.1";
  c.Server.Port = 8080;
  c.Scoring.MLInfluenceDefault = 0.5;
  c.Scoring.BehaviorShareDefault = 0.75;
  c.Scoring.MLCompositeScale = 1.0;
  c.Scoring.PerArenaWeights = std::map<std::string, std::vector<double>>{};
  return c;
}

void normalizeScoring(ScoringConfig& s) {
  s.MLInfluenceDefault = std::clamp(s.MLInfluenceDefault, 0.0, 1.0);
  if (s.BehaviorShareDefault <= 0 || s.BehaviorShareDefault >= 1) s.BehaviorShareDefault = 0.75;
  if (s.MLCompositeScale <= 0) s.MLCompositeScale = 10;
  if (!s.PerArenaWeights) {
    s.PerArenaWeights = std::map<std::string, std::vector<double>>{};
    return;
  }
  for (auto& [arena, w] : *s.PerArenaWeights) {
    if (w.size() < 3) {
      w.resize(3, 0.0);
      for (double& v : w) {
        if (v == 0) v = 1;
      }
    }
    for (size_t i = 0; i < 3; ++i) w[i] = std::max(w[i], 0.0);
    double sum = w[0] + w[1] + w[2];
    if (sum <= 0) {
      w = {0.5, 0.25, 0.25};
    } else {
      w = {w[0] / sum, w[1] / sum, w[2] / sum};
    }
  }
}

platform::Result<Config> LoadConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  YAML::Node doc;
  bool readable = false;
  if (in) {
    buf << in.rdbuf();
    try {
      doc = YAML::Load(buf.str());
      readable = !in.bad();
    } catch (const YAML::Exception&) {
      readable = false;
    }
  }
  if (!readable) {
    Config c = Defaults();
    normalizeScoring(c.Scoring);
    return c;
  }

  Config c;
  Decoder d;
  if (doc && !doc.IsNull()) {
    if (!d.mapping(doc, "config.Config")) {
      // fall through to the error below
    } else {
      YAML::Node server = member(doc, "server");
      if (d.mapping(server, "config.ServerConfig")) {
        d.scalar(server, "host", c.Server.Host, "string");
        d.scalar(server, "port", c.Server.Port, "int");
      }
      // A shape the decoders do not foresee is a failed load, never an abort.
      try {
        decodeLLMs(d, member(doc, "llms"), c.LLMs);
        decodeScoring(d, member(doc, "scoring"), c.Scoring);
      } catch (const YAML::Exception& e) {
        d.errors.push_back(e.what());
      }
    }
  }
  if (!d.errors.empty()) {
    std::string msg = "yaml: unmarshal errors:";
    for (const auto& e : d.errors) msg += "\n  " + e;
    return platform::Fail(platform::Error(msg));
  }
  normalizeScoring(c.Scoring);
  return c;
}

Config MustLoad(const std::string& path) {
  auto c = LoadConfig(path);
  if (!c) {
    logging::PlainStderr(fmt::format("failed to load config: {}", c.error().message()));
    std::exit(1);
  }
  return *c;
}

}  // namespace config
