#include <gtest/gtest.h>

#include "store/affinities.h"
#include "support/store_fixture.h"

namespace {

using AffinitiesTest = testsupport::StoreFixture;

TEST_F(AffinitiesTest, ReadsTheUsersRowsAndFailsWithoutTheTable) {
  EXPECT_EQ(ErrorOf(store::GetUserAffinities(S(), "ann")), "no such table: user_model_affinities");

  // The trainer's table, as it creates it.
  ExecScript(
      "CREATE TABLE user_model_affinities (user_id TEXT NOT NULL, model_id TEXT NOT NULL, affinity_score REAL "
      "DEFAULT 0.5, interaction_count INTEGER DEFAULT 0, avg_reward REAL DEFAULT 0.5, updated_at TEXT, "
      "PRIMARY KEY (user_id, model_id));"
      "INSERT INTO user_model_affinities (user_id, model_id, affinity_score) VALUES "
      "('ann', 'openai/gpt-4o', 0.8), ('ann', 'anthropic/claude', 1.4), ('ann', 'x/null', NULL), "
      "('bob', 'openai/gpt-4o', 0.1)");
  auto a = store::GetUserAffinities(S(), "ann");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, (std::map<std::string, double>{{"anthropic/claude", 1.4}, {"openai/gpt-4o", 0.8}}));
  auto none = store::GetUserAffinities(S(), "carl");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
