#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "store/model_validator.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// The whole schema as sqlite_master lists it, for comparing two starts.
std::string schemaText(store::Database& db) {
  auto c = db.Acquire();
  EXPECT_TRUE(c.has_value());
  auto st = c->Query("SELECT type, name, IFNULL(sql, '') FROM sqlite_master ORDER BY type, name");
  EXPECT_TRUE(st.has_value());
  std::string out;
  while (*st->Next()) out += st->Text(0) + " " + st->Text(1) + " " + st->Text(2) + "\n";
  return out;
}

std::set<std::string> names(store::Database& db, const std::string& type) {
  auto c = db.Acquire();
  auto st = c->Query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", type);
  std::set<std::string> out;
  while (*st->Next()) out.insert(st->Text(0));
  return out;
}

std::set<std::string> columns(store::Database& db, const std::string& table) {
  auto c = db.Acquire();
  auto st = c->Query("SELECT name FROM pragma_table_info(?)", table);
  std::set<std::string> out;
  while (*st->Next()) out.insert(st->Text(0));
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  ScopedEnv app{"APPDATA", std::nullopt};
  ScopedEnv key{"MARVETIDE_ENCRYPTION_KEY", "test-key"};
};

TEST_F(StoreTest, FreshStartCreatesEveryTableAndIndex) {
  testing::internal::CaptureStdout();
  auto s = store::NewStore();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(out, "[INFO] Loaded model validator from DB: 0 providers, 0 models\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "velnora" / "data.db"));

  auto tables = names((*s)->DB(), "table");
  EXPECT_EQ(tables.size(), 32u);  // 29 created first, 3 learning tables after
  for (const char* t : {"users", "user_prefs", "provider_models", "ollama_family_ranking_signals",
                        "user_model_preferences", "user_behavior_patterns", "user_feedback_events"}) {
    EXPECT_TRUE(tables.contains(t)) << t;
  }
  auto indexes = names((*s)->DB(), "index");
  EXPECT_EQ(indexes.size(), 31u + 5u + 3u);
  for (const char* i : {"idx_models_provider", "idx_interactions_task_type", "idx_interactions_ml_recommendation",
                        "idx_user_model_prefs", "idx_feedback_events"}) {
    EXPECT_TRUE(indexes.contains(i)) << i;
  }
  auto users = columns((*s)->DB(), "users");
  EXPECT_TRUE(users.contains("api_key") && users.contains("api_key_expires_at"));
  EXPECT_TRUE(columns((*s)->DB(), "user_prefs").contains("cost_baseline_model_id"));
  EXPECT_TRUE(columns((*s)->DB(), "artificial_analysis_models").contains("estimation_confidence"));
  EXPECT_EQ(columns((*s)->DB(), "user_interactions").size(), 45u + 11u);
}

TEST_F(StoreTest, SecondStartChangesNoSchema) {
  std::string first, second;
  {
    auto s = store::NewStore();
    ASSERT_TRUE(s.has_value());
    first = schemaText((*s)->DB());
    ASSERT_TRUE((*s)->Close().has_value());
  }
  auto s = store::NewStore();
  ASSERT_TRUE(s.has_value());
  second = schemaText((*s)->DB());
  EXPECT_EQ(first, second);
}

}  // namespace
