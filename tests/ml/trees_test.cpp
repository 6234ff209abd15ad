/*
 * Tests trees::Ensemble, the tree walker used by the ML models. It covers loading from JSON
 * against a fixed list of feature names, rejecting layouts that could loop or do not decode, and
 * summing base_score with one leaf per tree. A split sends values below its threshold to "yes",
 * all others (NaN included) to "no", and an absent or unknown feature to "missing". Link ids are
 * looked up across the whole tree.
 */
#include "ml/trees/trees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// FeatureTable is indexed by these names, and FromJSON resolves split names against the same list.
constexpr std::array<std::string_view, 2> kNames = {"a", "b"};
using Table = trees::FeatureTable<kNames>;

// One split on "a" at 10: below gives 1, at or above gives 2, missing gives 3.
json splitOn(std::string feature) {
  return json::parse(R"({"nodeid": 0, "depth": 0, "split": ")" + feature + R"(", "split_condition": 10,
    "yes": 1, "no": 2, "missing": 3, "children": [
      {"nodeid": 1, "leaf": 1}, {"nodeid": 2, "leaf": 2}, {"nodeid": 3, "leaf": 3}]})");
}

json ensemble(std::vector<json> trees, double base = 0.5) {
  return {{"base_score", base}, {"trees", trees}};
}

// A failed load is recorded and an empty Ensemble returned, so the calling test still runs.
trees::Ensemble load(const json& doc) {
  auto e = trees::Ensemble::FromJSON(doc, "model.json", kNames);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return e ? std::move(*e) : trees::Ensemble();
}

TEST(TreeWalk, TakesTheBranchOfEachValue) {
  const auto e = load(ensemble({splitOn("a")}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<double> a;
    double want;
  } cases[] = {
      {"below", 9.999, 1}, {"equal takes no", 10, 2}, {"above", 11, 2}, {"not a number takes no", nan, 2},
      {"absent takes missing", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    Table t;
    if (c.a) t.Set("a", *c.a);
    // The sum is base 0.5 plus the leaf reached; for example, a = 10 gives 0.5 + 2.
    EXPECT_EQ(e.Sum(t.values, t.present), 0.5 + c.want) << c.name;
  }
}

// A split on a name outside kNames can never see a value, so even a full table goes to missing.
TEST(TreeWalk, UnknownFeatureAlwaysTakesMissing) {
  const auto e = load(ensemble({splitOn("not_extracted")}));
  Table t;
  t.Set("a", 1);
  t.Set("b", 100);
  EXPECT_EQ(e.TreeValue(0, t.values, t.present), 3);
}

TEST(TreeWalk, EmptyEnsemblePredictsBaseScore) {
  const auto e = load(ensemble({}, -0.25));
  EXPECT_EQ(e.tree_count(), 0u);
  EXPECT_EQ(e.Sum(Table{}.values, 0), -0.25);
}

TEST(TreeWalk, IdWithNoNodeBelowContributesZero) {
  // "no" names an id nobody carries; "missing" names a node of another branch.
  auto tree = json::parse(R"({"nodeid": 0, "split": "a", "split_condition": 10, "yes": 1, "no": 7, "missing": 4,
    "children": [{"nodeid": 1, "split": "b", "split_condition": 0, "yes": 3, "no": 4, "missing": 3,
                  "children": [{"nodeid": 3, "leaf": 5}, {"nodeid": 4, "leaf": 6}]},
                 {"nodeid": 2, "leaf": 9}]})");
  const auto e = load(ensemble({tree}, 0));
  Table t;
  t.Set("a", 20);
  EXPECT_EQ(e.Sum(t.values, t.present), 0);  // "no" id 7: nothing carries it
  // With a = 1 the walk goes "yes" to node 1, where b = 1 is not below 0, so "no" reaches leaf 4,
  // worth 6.
  t.Set("a", 1);
  t.Set("b", 1);
  EXPECT_EQ(e.Sum(t.values, t.present), 6);
  Table missingA;
  EXPECT_EQ(e.Sum(missingA.values, missingA.present), 6);  // id 4 lies below node 0, found depth first
}

// Each case must fail with the exact message, naming the file, the tree index and, where it
// applies, the node and field. The ancestor case sits in the second tree, after a valid first one.
TEST(TreeLoad, RefusesFilesThatCouldLoopOrAreNotTheLayout) {
  struct Case {
    const char* name;
    json doc;
    std::string want;
  } cases[] = {
      {"link to itself",
       ensemble({json::parse(R"({"nodeid": 0, "split": "a", "yes": 0, "no": 1, "missing": 1,
                                 "children": [{"nodeid": 1, "leaf": 1}]})")}),
       "model.json: tree 0: node 0: \"yes\" names node 0, the node itself or one above it"},
      {"link to an ancestor",
       ensemble({splitOn("a"), json::parse(R"({"nodeid": 0, "split": "a", "yes": 1, "no": 2, "missing": 1,
         "children": [{"nodeid": 1, "split": "b", "yes": 3, "no": 3, "missing": 0,
                       "children": [{"nodeid": 3, "leaf": 1}]}, {"nodeid": 2, "leaf": 2}]})")}),
       "model.json: tree 1: node 1: \"missing\" names node 0, the node itself or one above it"},
      {"duplicate id",
       ensemble({json::parse(R"({"nodeid": 0, "split": "a", "yes": 1, "no": 1, "missing": 1,
                                 "children": [{"nodeid": 1, "leaf": 1}, {"nodeid": 1, "leaf": 2}]})")}),
       "model.json: tree 0: two nodes have the id 1"},
      {"no trees list", json{{"base_score", 0}}, "model.json: \"trees\" missing or not a list"},
      {"text base score", json{{"base_score", "0.5"}, {"trees", json::array()}},
       "model.json: \"base_score\" missing or not a number"},
      {"node id not a number", ensemble({json{{"nodeid", "x"}}}), "model.json: tree 0: \"nodeid\" missing or not an integer"},
      {"threshold as text", ensemble({json{{"nodeid", 0}, {"split", "a"}, {"split_condition", "1"}}}),
       "model.json: tree 0: node 0: \"split_condition\" is not a number"},
  };
  for (const auto& c : cases) {
    auto e = trees::Ensemble::FromJSON(c.doc, "model.json", kNames);
    ASSERT_FALSE(e.has_value()) << c.name;
    EXPECT_EQ(e.error().message(), c.want) << c.name;
  }
}

TEST(TreeLoad, TruncatedFileFailsNamingIt) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "m.json", R"({"base_score": 0.5, "trees": [{"nodeid": 0, "le)");
  auto e = trees::LoadEnsemble((dir / "m.json").string(), kNames);
  ASSERT_FALSE(e.has_value());
  // Only the prefix is fixed; the rest of the message comes from the JSON parser.
  EXPECT_TRUE(e.error().message().starts_with("decode " + (dir / "m.json").string() + ": ")) << e.error().message();
}

TEST(TreeLoad, DeepTreeLoadsAndWalksWithoutRecursion) {
  // A chain 5000 nodes deep: loading and walking use no stack per level.
  json leaf = {{"nodeid", 5000}, {"leaf", 1.5}};
  json node = leaf;
  // Each pass wraps the chain built so far as the only child of a new node, which links to it from
  // all three branches, working from id 4999 up to the root.
  for (int id = 4999; id >= 0; --id) {
    node = json{{"nodeid", id}, {"split", "a"}, {"split_condition", 0}, {"yes", id + 1}, {"no", id + 1},
                {"missing", id + 1}, {"children", json::array({std::move(node)})}};
  }
  const auto e = load(ensemble({node}, 0));
  // No feature is set, so every split takes "missing" down to the leaf worth 1.5.
  EXPECT_EQ(e.Sum(Table{}.values, 0), 1.5);
}

}  // namespace
