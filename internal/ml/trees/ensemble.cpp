/*
 * Turns a decoded tree-ensemble JSON dump into flat node arrays and walks them. FromJSON checks
 * the top-level keys, then flattens each tree depth first into nodes_ alongside a per-tree RawNode
 * list of ids, parents and subtree sizes; a second pass turns the "yes", "no" and "missing" ids
 * into node positions, keeping only links that land inside the node's own subtree and refusing any
 * that name the node or an ancestor. TreeValue then follows positions from a root until it meets a
 * leaf or an unresolved link, and Sum adds every tree to base_score. ReadJSONFile and LoadEnsemble
 * put file reading and decoding in front of FromJSON.
 */
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "ml/trees/trees.h"
#include "platform/file.h"

namespace trees {

namespace {

using json = nlohmann::json;

// Keys that are kept but not consulted must still have their layout's type.
platform::Result<> checkKeptKeys(const json& doc, std::string_view file) {
  // An absent key passes; only a present key of the wrong type fails.
  for (const char* key : {"model_type", "objective"}) {
    if (doc.contains(key) && !doc[key].is_string()) return platform::Fail("{}: \"{}\" is not a text", file, key);
  }
  for (const char* key : {"n_trees", "n_features"}) {
    if (doc.contains(key) && !doc[key].is_number_integer()) {
      return platform::Fail("{}: \"{}\" is not an integer", file, key);
    }
  }
  if (doc.contains("feature_names")) {
    const json& names = doc["feature_names"];
    if (!names.is_array()) return platform::Fail("{}: \"feature_names\" is not a list", file);
    for (const auto& n : names) {
      if (!n.is_string()) return platform::Fail("{}: \"feature_names\" holds a value that is not a text", file);
    }
  }
  return {};
}

// A node's own fields, before its links are resolved.
struct RawNode {
  int64_t id = 0;
  int64_t yes = 0, no = 0, missing = 0;
  int32_t parent = -1;
  int32_t subtree = 1;  // nodes in its subtree, itself included
};

// An absent key reads as 0, exactly like an explicit 0; for a link that means id 0, if the tree
// has such a node.
platform::Result<int64_t> optionalInt(const json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end()) return 0;
  if (!it->is_number_integer()) return platform::Fail("\"{}\" is not an integer", key);
  return it->get<int64_t>();
}

// Absent reads as 0.0; integer values are accepted and converted.
platform::Result<double> optionalNumber(const json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end()) return 0.0;
  if (!it->is_number()) return platform::Fail("\"{}\" is not a number", key);
  return it->get<double>();
}

}  // namespace

platform::Result<json> ReadJSONFile(const std::string& path) {
  auto text = platform::ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  try {
    return json::parse(*text);
  } catch (const json::parse_error& e) {
    return platform::Fail("decode {}: {}", path, e.what());
  }
}

platform::Result<Ensemble> LoadEnsemble(const std::string& path, std::span<const std::string_view> features) {
  auto doc = ReadJSONFile(path);
  if (!doc) return std::unexpected(doc.error());
  return Ensemble::FromJSON(*doc, path, features);
}

// Linear scan; with a repeated name the first position wins.
int FeatureIndex(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

platform::Result<Ensemble> Ensemble::FromJSON(const json& doc, std::string_view file,
                                              std::span<const std::string_view> features) {
  if (!doc.is_object()) return platform::Fail("{}: not a JSON object", file);
  auto base = doc.find("base_score");
  if (base == doc.end() || !base->is_number()) return platform::Fail("{}: \"base_score\" missing or not a number", file);
  auto treeList = doc.find("trees");
  if (treeList == doc.end() || !treeList->is_array()) return platform::Fail("{}: \"trees\" missing or not a list", file);
  // Runs only after base_score and trees have passed their checks.
  if (auto kept = checkKeptKeys(doc, file); !kept) return std::unexpected(kept.error());

  Ensemble out;
  out.base_score_ = base->get<double>();
  std::vector<RawNode> raw;
  for (size_t t = 0; t < treeList->size(); ++t) {
    auto fail = [&](std::string_view why) { return platform::Fail("{}: tree {}: {}", file, t, why); };
    // byId stores positions in the shared nodes_, so subtracting `first` later gives the index
    // within this tree's raw list.
    const int32_t first = static_cast<int32_t>(out.nodes_.size());
    out.roots_.push_back(first);
    raw.clear();

    // Depth first, children in list order, without recursion: a deep file
    // must not exhaust the stack.
    std::vector<std::pair<const json*, int32_t>> stack{{&(*treeList)[t], -1}};
    // One map per tree, so the same id may appear in different trees.
    std::unordered_map<int64_t, int32_t> byId;
    while (!stack.empty()) {
      auto [node, parent] = stack.back();
      stack.pop_back();
      if (!node->is_object()) return fail("a node is not a JSON object");
      auto id = node->find("nodeid");
      if (id == node->end() || !id->is_number_integer()) return fail("\"nodeid\" missing or not an integer");
      RawNode r{.id = id->get<int64_t>(), .parent = parent};
      Node n;
      auto split = node->find("split");
      if (split != node->end() && !split->is_string()) return fail(fmt::format("node {}: \"split\" is not a text", r.id));
      std::string_view splitName = split != node->end() ? split->get_ref<const std::string&>() : std::string_view();
      // A node with no "split", or an empty one, is a leaf and returns its "leaf" value (0 when
      // absent).
      n.leaf = splitName.empty();
      // A split on a name not in `features` gets -1, so every walk through it takes "missing".
      n.feature = n.leaf ? -1 : FeatureIndex(features, splitName);
      auto ints = std::array{optionalInt(*node, "yes"), optionalInt(*node, "no"), optionalInt(*node, "missing"),
                             optionalInt(*node, "depth")};
      auto nums = std::array{optionalNumber(*node, "split_condition"), optionalNumber(*node, "leaf")};
      for (const auto& v : ints) {
        if (!v) return fail(fmt::format("node {}: {}", r.id, v.error().message()));
      }
      for (const auto& v : nums) {
        if (!v) return fail(fmt::format("node {}: {}", r.id, v.error().message()));
      }
      r.yes = *ints[0];
      r.no = *ints[1];
      r.missing = *ints[2];
      n.threshold = *nums[0];
      n.value = *nums[1];

      const int32_t pos = static_cast<int32_t>(raw.size());
      // Recorded before the push, so pos is both this node's raw index and its offset from
      // `first`.
      if (!byId.emplace(r.id, first + pos).second) return fail(fmt::format("two nodes have the id {}", r.id));
      raw.push_back(r);
      out.nodes_.push_back(n);

      auto children = node->find("children");
      if (children != node->end()) {
        if (!children->is_array()) return fail(fmt::format("node {}: \"children\" is not a list", r.id));
        // Children go on in reverse so the first child is popped first, which keeps list order in
        // the depth-first numbering.
        for (auto c = children->rbegin(); c != children->rend(); ++c) stack.emplace_back(&*c, pos);
      }
    }
    // Parents come before their children, so one backward pass sizes every subtree.
    for (size_t i = raw.size(); i-- > 1;) raw[raw[i].parent].subtree += raw[i].subtree;

    // A link resolves to the node carrying the id when it lies below; one that
    // names the node itself or one above it could loop, so the file is refused.
    for (size_t i = 0; i < raw.size(); ++i) {
      Node& n = out.nodes_[first + i];
      if (n.leaf) continue;
      std::array<std::pair<const char*, int64_t>, 3> links{{{"yes", raw[i].yes}, {"no", raw[i].no}, {"missing", raw[i].missing}}};
      std::array<int32_t*, 3> targets{&n.yes, &n.no, &n.missing};
      for (size_t k = 0; k < links.size(); ++k) {
        auto found = byId.find(links[k].second);
        // An id not found in this tree leaves the link at -1.
        if (found == byId.end()) continue;
        const int32_t target = found->second - first;
        // Climbs from the node through parents to the root; meeting the target means it is the
        // node itself or an ancestor.
        for (int32_t up = static_cast<int32_t>(i); up >= 0; up = raw[up].parent) {
          if (up == target) {
            return fail(fmt::format("node {}: \"{}\" names node {}, the node itself or one above it", raw[i].id,
                                    links[k].first, links[k].second));
          }
        }
        // In depth-first order a node's descendants occupy indices i+1 to i+subtree-1; e.g. node 3
        // with subtree 4 accepts 4, 5 and 6. A target in another branch is left at -1.
        if (target > static_cast<int32_t>(i) && target < static_cast<int32_t>(i) + raw[i].subtree) {
          *targets[k] = found->second;
        }
      }
    }
  }
  return out;
}

double Ensemble::TreeValue(size_t tree, std::span<const double> values, uint64_t present) const {
  int32_t i = roots_[tree];
  for (;;) {
    const Node& n = nodes_[i];
    if (n.leaf) return n.value;
    int32_t next;
    // A slot whose presence bit is clear, or a split on an unknown name, takes "missing".
    if (n.feature < 0 || !(present >> n.feature & 1)) {
      next = n.missing;
    } else {
      // Not-a-number compares false and so takes "no", as at the threshold.
      next = values[n.feature] < n.threshold ? n.yes : n.no;
    }
    // An unresolved link ends the walk with 0 as the tree's value.
    if (next < 0) return 0;
    i = next;  // always a later node of the same subtree, so the walk ends
  }
}

double Ensemble::Sum(std::span<const double> values, uint64_t present) const {
  double sum = base_score_;
  for (size_t t = 0; t < roots_.size(); ++t) sum += TreeValue(t, values, present);
  return sum;
}

}  // namespace trees
