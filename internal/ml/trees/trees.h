#pragma once
// Gradient-boosted regression trees as the usual JSON dump writes them, shared
// by the behaviour ranker and the complexity regressor. A file is checked and
// its node ids and feature names resolved once, when it loads, so a walk is a
// few array steps that always end and never allocate.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace trees {

// The decoded content of a JSON file; failures name the file.
platform::Result<nlohmann::json> ReadJSONFile(const std::string& path);

class Ensemble;
// Reads and decodes a tree-ensemble file against an extractor's feature order.
platform::Result<Ensemble> LoadEnsemble(const std::string& path, std::span<const std::string_view> features);

// The position of `name` in an extractor's feature order, or -1.
int FeatureIndex(std::span<const std::string_view> names, std::string_view name);

// A feature table of fixed layout: slot i holds the feature Names[i] when bit i
// of `present` is set. Names outside the layout cannot be stored; a tree that
// tests one always takes its "missing" branch.
template <const auto& Names>
struct FeatureTable {
  static_assert(std::size(Names) <= 64, "one presence bit per feature");
  std::array<double, std::size(Names)> values{};
  uint64_t present = 0;

  void Set(std::string_view name, double value) {
    int i = FeatureIndex(Names, name);
    if (i < 0) return;
    values[i] = value;
    present |= uint64_t{1} << i;
  }
  void Erase(std::string_view name) {
    int i = FeatureIndex(Names, name);
    if (i >= 0) present &= ~(uint64_t{1} << i);
  }
  std::optional<double> Get(std::string_view name) const {
    int i = FeatureIndex(Names, name);
    if (i < 0 || !(present >> i & 1)) return std::nullopt;
    return values[i];
  }
};

class Ensemble {
 public:
  // Checks the decoded file (`file` names it in failures) and resolves every
  // split against `features`, the extractor's order. Refused: a document that
  // is not the layout, a tree with two nodes of one id, and a "yes", "no" or
  // "missing" that names the node itself or a node above it.
  static platform::Result<Ensemble> FromJSON(const nlohmann::json& doc, std::string_view file,
                                             std::span<const std::string_view> features);

  double base_score() const { return base_score_; }
  size_t tree_count() const { return roots_.size(); }

  // The value of one tree for a table in the extractor's layout.
  double TreeValue(size_t tree, std::span<const double> values, uint64_t present) const;

  // base_score plus every tree's value, in file order.
  double Sum(std::span<const double> values, uint64_t present) const;

 private:
  struct Node {
    int32_t feature = -1;  // slot tested; -1 for a name the extractor never produces
    bool leaf = false;
    double threshold = 0;
    double value = 0;  // leaf value
    // Node positions taken for each outcome; -1 when no node below carries the id.
    int32_t yes = -1, no = -1, missing = -1;
  };

  double base_score_ = 0;
  std::vector<Node> nodes_;     // every tree, each in depth-first order
  std::vector<int32_t> roots_;  // position of each tree's root
};

}  // namespace trees
