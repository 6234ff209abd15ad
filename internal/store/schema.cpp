#include "store/schema.h"

#include "store/catalogue_indexes.h"
#include "store/users.h"

#include <array>
#include <string_view>
#include <vector>

namespace store {
namespace {

// The creation statements, in the order a fresh file receives them. A file
// copied from an older installation or a prepared reference database keeps its
// tables; missing columns are added by the migration steps further down.
constexpr std::array<std::string_view, 61> kCreateStatements = {
    // 1
    R"sql(CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT UNIQUE NOT NULL,
  email TEXT UNIQUE NOT NULL,
  password_hash TEXT NOT NULL,
  velnora_api_key TEXT,
  cloud_api_key TEXT,
  cloud_api_key_synced_at TEXT,
  last_model_update_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active'
))sql",
    // 2
    R"sql(CREATE TABLE IF NOT EXISTS user_prefs (
  user_id TEXT PRIMARY KEY,
  priority TEXT,
  max_cost_cents REAL,
  latency_tolerance_ms INTEGER,
  default_model_id TEXT,
  disallowed_models TEXT,
  only_free INTEGER,
  only_local INTEGER,
  ml_weight REAL,
  max_response_tokens INTEGER,
  model_update_interval_days INTEGER,
  fallback_depth INTEGER DEFAULT 2,
  privacy_judge_prompt_template TEXT
))sql",
    // 3
    R"sql(CREATE TABLE IF NOT EXISTS user_stats (
  user_id TEXT,
  model_id TEXT,
  request_count INTEGER,
  total_tokens INTEGER,
  total_cost_cents REAL,
  avg_latency_ms REAL,
  last_used_at TEXT,
  PRIMARY KEY (user_id, model_id)
))sql",
    // 4
    R"sql(CREATE TABLE IF NOT EXISTS user_interactions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  model_id TEXT NOT NULL,
  provider TEXT,
  prompt_text TEXT NOT NULL,
  prompt_len INTEGER,
  prompt_category TEXT,
  prompt_complexity_score REAL,
  estimated_tokens INTEGER,
  output_text TEXT,
  actual_output_tokens INTEGER,
  time_to_first_token_ms INTEGER,
  output_tokens_per_second REAL,
  timestamp TEXT NOT NULL,
  latency_ms INTEGER,
  estimated_cost_cents REAL,
  actual_cost_cents REAL,
  satisfaction_rating INTEGER,
  success_flag INTEGER,
  error_message TEXT,
  session_id TEXT,
  request_id TEXT UNIQUE,
  created_at TEXT NOT NULL,

  -- engagement signals
  response_viewed_duration_ms INTEGER,
  response_copied INTEGER DEFAULT 0,
  response_edited INTEGER DEFAULT 0,
  follow_up_query INTEGER DEFAULT 0,
  model_switched INTEGER DEFAULT 0,
  regeneration_count INTEGER DEFAULT 0,

  -- context and task signals
  task_type TEXT,
  user_expertise_level TEXT,
  time_of_day TEXT,
  urgency_level INTEGER,

  -- quality indicators
  output_quality_score REAL,
  output_completeness INTEGER,
  citation_accuracy INTEGER,
  code_correctness INTEGER,

  -- preference learning signals
  preferred_output_length TEXT,
  preferred_tone TEXT,
  instruction_following_score REAL,

  -- cost awareness signals
  cost_acceptable INTEGER,
  would_pay_more INTEGER,

  -- alternative models considered
  alternatives_shown TEXT,
  rank_in_recommendation INTEGER,
  recommendation_confidence REAL,

  FOREIGN KEY (user_id) REFERENCES users(username)
))sql",
    // 5
    R"sql(CREATE TABLE IF NOT EXISTS interactions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT,
  model_id TEXT,
  prompt_len INTEGER,
  estimated_tokens INTEGER,
  estimated_cost_cents REAL,
  latency_ms INTEGER,
  created_at TEXT,
  raw_log_path TEXT
))sql",
    // 6
    R"sql(CREATE TABLE IF NOT EXISTS user_api_keys (
  user_id TEXT,
  provider TEXT,
  api_key TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (user_id, provider)
))sql",
    // 7
    R"sql(CREATE TABLE IF NOT EXISTS user_local_models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  model_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  model_name TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  quality_tier TEXT,
  supports_code INTEGER,
  long_context INTEGER,
  created_at TEXT NOT NULL,
  UNIQUE (user_id, model_id)
))sql",
    // 8
    R"sql(CREATE TABLE IF NOT EXISTS user_custom_models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  model_id TEXT NOT NULL,
  provider_type TEXT NOT NULL,
  base_url TEXT NOT NULL,
  model_name TEXT NOT NULL,
  api_key TEXT,
  input_cost_per_1m REAL,
  output_cost_per_1m REAL,
  last_validated_at TEXT,
  last_validated_latency_ms INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (user_id, model_id)
))sql",
    // 9
    R"sql(CREATE TABLE IF NOT EXISTS models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  provider TEXT NOT NULL,
  model_id TEXT NOT NULL,
  cached_input_cost_per_1m REAL,
  input_cost_per_1m REAL,
  output_cost_per_1m REAL,
  max_context_tokens INTEGER,
  knowledge_cutoff TEXT,
  supports_vision INTEGER,
  rank_score REAL,
  median_output_tokens_per_second REAL,
  median_time_to_first_token_seconds REAL,
  UNIQUE (provider, model_id)
))sql",
    // 10
    "CREATE INDEX IF NOT EXISTS idx_models_provider ON models(provider)",
    // 11
    R"sql(CREATE TABLE IF NOT EXISTS artificial_analysis_models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  aa_id TEXT UNIQUE NOT NULL,
  name TEXT NOT NULL,
  slug TEXT NOT NULL,
  model_creator_name TEXT,
  model_creator_slug TEXT,
  supports_functions INTEGER DEFAULT 0,
  aime REAL,
  aime_25 REAL,
  coding_index REAL,
  intelligence_index REAL,
  math_index REAL,
  gpqa REAL,
  hle REAL,
  ifbench REAL,
  lcr REAL,
  livecodebench REAL,
  math_500 REAL,
  mmlu_pro REAL,
  scicode REAL,
  tau2 REAL,
  terminalbench_hard REAL,
  price_blended_3_to_1 REAL,
  price_input_tokens REAL,
  price_output_tokens REAL,
  median_output_tokens_per_second REAL,
  median_time_to_first_token_seconds REAL,
  median_time_to_first_answer_token REAL,
  created_at TEXT NOT NULL
))sql",
    // 12
    "CREATE INDEX IF NOT EXISTS idx_artificial_analysis_slug ON artificial_analysis_models(slug)",
    // 13
    "CREATE INDEX IF NOT EXISTS idx_artificial_analysis_creator ON artificial_analysis_models(model_creator_slug)",
    // 14
    R"sql(CREATE TABLE IF NOT EXISTS provider_models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  provider TEXT NOT NULL,
  model_id TEXT NOT NULL,
  owned_by TEXT,
  created INTEGER,
  scraped_at TEXT,
  UNIQUE (provider, model_id)
))sql",
    // 15
    R"sql(CREATE TABLE IF NOT EXISTS openrouter_model_capabilities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  model_id TEXT NOT NULL UNIQUE,
  canonical_slug TEXT,
  supports_tools INTEGER DEFAULT 0,
  supports_reasoning INTEGER DEFAULT 0,
  supports_structured INTEGER DEFAULT 0,
  supports_parallel_tool_calls INTEGER DEFAULT 0,
  supported_parameters_json TEXT,
  input_modalities_json TEXT,
  output_modalities_json TEXT,
  context_length INTEGER,
  max_completion_tokens INTEGER,
  is_moderated INTEGER DEFAULT 0,
  scraped_at TEXT
))sql",
    // 16
    "CREATE INDEX IF NOT EXISTS idx_openrouter_caps_model_id ON openrouter_model_capabilities(model_id)",
    // 17
    "CREATE INDEX IF NOT EXISTS idx_provider_models_provider ON provider_models(provider)",
    // 18
    "CREATE INDEX IF NOT EXISTS idx_provider_models_model_id ON provider_models(model_id)",
    // 19
    R"sql(CREATE TABLE IF NOT EXISTS tool_calling_models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  provider TEXT NOT NULL,
  model_id TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (provider, model_id)
))sql",
    // 20
    "CREATE INDEX IF NOT EXISTS idx_tool_calling_models_provider ON tool_calling_models(provider)",
    // 21
    "CREATE INDEX IF NOT EXISTS idx_tool_calling_models_model_id ON tool_calling_models(model_id)",
    // 22
    R"sql(CREATE TABLE IF NOT EXISTS local_model_performance (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  model_id TEXT NOT NULL,
  model_name TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  prompt_complexity TEXT NOT NULL,
  prompt_text TEXT NOT NULL,
  median_output_tokens_per_second REAL,
  median_time_to_first_token_seconds REAL,
  median_time_to_first_answer_token REAL,
  total_tokens INTEGER,
  prompt_tokens INTEGER,
  completion_tokens INTEGER,
  total_time_seconds REAL,
  test_iterations INTEGER,
  tested_at TEXT NOT NULL,
  notes TEXT
))sql",
    // 23
    R"sql(CREATE TABLE IF NOT EXISTS local_model_quality (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  model_id TEXT NOT NULL UNIQUE,
  model_name TEXT NOT NULL,
  source_model_id TEXT,
  source_model_name TEXT,
  source_provider TEXT,
  match_type TEXT NOT NULL,
  parameter_size REAL,
  mmlu_pro REAL,
  gpqa REAL,
  humaneval REAL,
  livecodebench REAL,
  math_500 REAL,
  aime REAL,
  coding_index REAL,
  math_index REAL,
  intelligence_index REAL,
  score_general REAL,
  score_math REAL,
  score_code_gen REAL,
  score_analysis REAL,
  score_chat REAL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))sql",
    // 24
    "CREATE INDEX IF NOT EXISTS idx_local_quality_model ON local_model_quality(model_id)",
    // 25
    "CREATE INDEX IF NOT EXISTS idx_user_interactions_user_id ON user_interactions(user_id)",
    // 26
    "CREATE INDEX IF NOT EXISTS idx_user_interactions_model_id ON user_interactions(model_id)",
    // 27
    "CREATE INDEX IF NOT EXISTS idx_user_interactions_timestamp ON user_interactions(timestamp)",
    // 28
    "CREATE INDEX IF NOT EXISTS idx_user_interactions_session ON user_interactions(session_id)",
    // 29
    "CREATE INDEX IF NOT EXISTS idx_interactions_satisfaction ON user_interactions(satisfaction_rating)",
    // 30
    "CREATE INDEX IF NOT EXISTS idx_interactions_user_model ON user_interactions(user_id, model_id)",
    // 30b: the history reads a user's newest rows without sorting all of them
    "CREATE INDEX IF NOT EXISTS idx_user_interactions_user_created ON user_interactions(user_id, created_at)",
    // 31
    "CREATE INDEX IF NOT EXISTS idx_local_perf_model ON local_model_performance(model_id)",
    // 32
    "CREATE INDEX IF NOT EXISTS idx_local_perf_complexity ON local_model_performance(prompt_complexity)",
    // 33
    R"sql(CREATE TABLE IF NOT EXISTS local_model_aliases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  local_model_id TEXT NOT NULL UNIQUE,
  canonical_model_id TEXT NOT NULL,
  notes TEXT,
  created_at TEXT NOT NULL
))sql",
    // 34
    "CREATE INDEX IF NOT EXISTS idx_local_model_aliases_local ON local_model_aliases(local_model_id)",
    // 35
    R"sql(CREATE TABLE IF NOT EXISTS data_updates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  update_type TEXT NOT NULL,
  data_source TEXT NOT NULL,
  data_source_version TEXT,
  data_source_checksum TEXT,
  rows_affected INTEGER,
  status TEXT NOT NULL,
  error_message TEXT,
  started_at TEXT NOT NULL,
  completed_at TEXT,
  duration_ms INTEGER,
  triggered_by TEXT,
  is_scheduled INTEGER DEFAULT 0,
  metadata TEXT
))sql",
    // 36
    "CREATE INDEX IF NOT EXISTS idx_data_updates_type ON data_updates(update_type)",
    // 37
    "CREATE INDEX IF NOT EXISTS idx_data_updates_started ON data_updates(started_at)",
    // 38
    "CREATE INDEX IF NOT EXISTS idx_data_updates_status ON data_updates(status)",
    // 39
    R"sql(CREATE TABLE IF NOT EXISTS update_schedules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  update_type TEXT NOT NULL UNIQUE,
  cron_expression TEXT NOT NULL,
  enabled INTEGER DEFAULT 1,
  last_run_at TEXT,
  next_run_at TEXT,
  failure_count INTEGER DEFAULT 0,
  max_retries INTEGER DEFAULT 3,
  notification_emails TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))sql",
    // 40
    R"sql(CREATE TABLE IF NOT EXISTS data_source_metadata (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_name TEXT NOT NULL UNIQUE,
  source_type TEXT NOT NULL,
  endpoint_url TEXT,
  api_key_required INTEGER DEFAULT 0,
  rate_limit_per_hour INTEGER,
  last_successful_fetch TEXT,
  last_fetch_attempt TEXT,
  consecutive_failures INTEGER DEFAULT 0,
  is_healthy INTEGER DEFAULT 1,
  verification_checksum TEXT,
  expected_schema_version TEXT,
  notes TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))sql",
    // 41
    R"sql(CREATE TABLE IF NOT EXISTS available_models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  provider TEXT NOT NULL,
  model_name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (provider, model_name)
))sql",
    // 42
    R"sql(CREATE TABLE IF NOT EXISTS user_update_calls (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  called_at TEXT NOT NULL
))sql",
    // 43
    "CREATE INDEX IF NOT EXISTS idx_user_update_calls_user_time ON user_update_calls(user_id, called_at)",
    // 44
    R"sql(CREATE TABLE IF NOT EXISTS lm_arena_rankings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  slug TEXT NOT NULL UNIQUE,
  model_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  original_name TEXT,
  arenas TEXT,
  ranks TEXT,
  rank_scores TEXT,
  total_ranked_models INTEGER DEFAULT 0,
  scraped_at TEXT NOT NULL
))sql",
    // 45
    "CREATE INDEX IF NOT EXISTS idx_lm_arena_rankings_provider ON lm_arena_rankings(provider)",
    // 46
    "CREATE INDEX IF NOT EXISTS idx_lm_arena_rankings_model_id ON lm_arena_rankings(model_id)",
    // 47
    R"sql(CREATE TABLE IF NOT EXISTS ollama_model_families (
  family_slug TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  summary TEXT,
  pulls_text TEXT,
  pulls_count INTEGER,
  updated_text TEXT,
  updated_at_utc TEXT,
  capability_tags_json TEXT NOT NULL DEFAULT '[]',
  size_chips_json TEXT NOT NULL DEFAULT '[]',
  source_url TEXT NOT NULL,
  discovered_at_utc TEXT NOT NULL,
  last_seen_at_utc TEXT NOT NULL
))sql",
    // 48
    R"sql(CREATE TABLE IF NOT EXISTS ollama_model_variants (
  model_id TEXT PRIMARY KEY,
  family_slug TEXT NOT NULL,
  variant_tag TEXT NOT NULL,
  size_text TEXT,
  size_bytes INTEGER,
  context_text TEXT,
  context_tokens INTEGER,
  input_modalities_json TEXT NOT NULL DEFAULT '[]',
  digest TEXT,
  digest_updated_text TEXT,
  variant_properties_json TEXT NOT NULL DEFAULT '{}',
  variant_tags_json TEXT NOT NULL DEFAULT '[]',
  benchmark_summary_json TEXT,
  ranking_summary_json TEXT,
  source_url TEXT NOT NULL,
  discovered_at_utc TEXT NOT NULL,
  last_seen_at_utc TEXT NOT NULL,
  FOREIGN KEY (family_slug) REFERENCES ollama_model_families(family_slug)
))sql",
    // 49
    "CREATE INDEX IF NOT EXISTS idx_ollama_variants_family_slug ON ollama_model_variants(family_slug)",
    // 50
    "CREATE INDEX IF NOT EXISTS idx_ollama_variants_digest ON ollama_model_variants(digest)",
    // 51
    R"sql(CREATE TABLE IF NOT EXISTS ollama_tag_dictionary (
  tag_name TEXT PRIMARY KEY,
  tag_type TEXT NOT NULL,
  meaning TEXT,
  examples_json TEXT NOT NULL DEFAULT '[]'
))sql",
    // 52
    R"sql(CREATE TABLE IF NOT EXISTS ollama_model_variant_tags (
  model_id TEXT NOT NULL,
  tag_name TEXT NOT NULL,
  tag_type TEXT NOT NULL,
  PRIMARY KEY (model_id, tag_name),
  FOREIGN KEY (model_id) REFERENCES ollama_model_variants(model_id),
  FOREIGN KEY (tag_name) REFERENCES ollama_tag_dictionary(tag_name)
))sql",
    // 53
    "CREATE INDEX IF NOT EXISTS idx_ollama_variant_tags_tag_name ON ollama_model_variant_tags(tag_name)",
    // 54
    R"sql(CREATE TABLE IF NOT EXISTS ollama_family_benchmark_metrics (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  family_slug TEXT NOT NULL,
  benchmark_section TEXT,
  metric_name TEXT NOT NULL,
  shot_setting TEXT NOT NULL DEFAULT '',
  compared_model_label TEXT NOT NULL DEFAULT '',
  score_text TEXT,
  score_numeric REAL,
  metric_unit TEXT,
  has_ranking_signal INTEGER NOT NULL DEFAULT 0,
  source_url TEXT NOT NULL,
  scraped_at_utc TEXT NOT NULL,
  UNIQUE (family_slug, benchmark_section, metric_name, shot_setting, compared_model_label),
  FOREIGN KEY (family_slug) REFERENCES ollama_model_families(family_slug)
))sql",
    // 55
    "CREATE INDEX IF NOT EXISTS idx_ollama_benchmark_metrics_family ON ollama_family_benchmark_metrics(family_slug)",
    // 56
    "CREATE INDEX IF NOT EXISTS idx_ollama_benchmark_metrics_metric ON ollama_family_benchmark_metrics(metric_name)",
    // 57
    R"sql(CREATE TABLE IF NOT EXISTS ollama_variant_benchmark_map (
  model_id TEXT NOT NULL,
  benchmark_metric_id INTEGER NOT NULL,
  mapping_reason TEXT NOT NULL,
  mapping_confidence REAL,
  PRIMARY KEY (model_id, benchmark_metric_id),
  FOREIGN KEY (model_id) REFERENCES ollama_model_variants(model_id),
  FOREIGN KEY (benchmark_metric_id) REFERENCES ollama_family_benchmark_metrics(id)
))sql",
    // 58
    "CREATE INDEX IF NOT EXISTS idx_ollama_variant_benchmark_map_metric ON ollama_variant_benchmark_map(benchmark_metric_id)",
    // 59
    R"sql(CREATE TABLE IF NOT EXISTS ollama_family_ranking_signals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  family_slug TEXT NOT NULL,
  signal_keyword TEXT NOT NULL,
  source_url TEXT NOT NULL,
  scraped_at_utc TEXT NOT NULL,
  UNIQUE (family_slug, signal_keyword),
  FOREIGN KEY (family_slug) REFERENCES ollama_model_families(family_slug)
))sql",
    // 60
    "CREATE INDEX IF NOT EXISTS idx_ollama_family_ranking_signals_family ON ollama_family_ranking_signals(family_slug)",
};

struct Column {
  std::string_view name;
  std::string_view type;  // the type clause, default included
};

// Columns later builds added to tables an older file may already hold. Each
// step probes its columns and adds the missing ones at the end of the table.
struct ColumnStep {
  std::string_view table;
  std::vector<Column> columns;
};

const std::vector<ColumnStep>& leadingColumnSteps() {
  static const std::vector<ColumnStep> steps = {
      {"users", {{"velnora_api_key", "TEXT"}}},
      {"users", {{"cloud_api_key", "TEXT"}}},
      {"users", {{"cloud_api_key_synced_at", "TEXT"}}},
      {"users", {{"last_model_update_at", "TEXT"}}},
      {"users", {{"api_key", "TEXT"}}},
      {"users", {{"api_key_expires_at", "TEXT"}}},
      {"users", {{"cloud_identity", "TEXT"}}},
      {"user_prefs", {{"max_response_tokens", "INTEGER"}}},
      {"user_prefs", {{"model_update_interval_days", "INTEGER"}}},
      {"user_prefs", {{"fallback_depth", "INTEGER DEFAULT 2"}}},
      {"user_prefs",
       {{"privacy_routing_target", "TEXT"},
        {"privacy_routing_model_id", "TEXT"},
        {"privacy_detection_method", "TEXT"},
        {"privacy_vector_db_type", "TEXT"},
        {"privacy_vector_db_api_key", "TEXT"},
        {"privacy_vector_db_index", "TEXT"},
        {"privacy_vector_db_namespace", "TEXT"},
        {"privacy_vector_db_host", "TEXT"},
        {"privacy_vector_db_region", "TEXT"},
        {"privacy_embedding_model", "TEXT"},
        {"privacy_judge_model_id", "TEXT"},
        {"privacy_judge_prompt_template", "TEXT"}}},
      {"user_prefs", {{"cost_baseline_model_id", "TEXT"}}},
      {"user_interactions", {{"time_to_first_token_ms", "INTEGER"}, {"output_tokens_per_second", "REAL"}}},
  };
  return steps;
}

// Learning-feature columns of user_interactions; the creation statement already
// declares some of them (alternatives_shown as TEXT), the clause here only
// applies to an older table that lacks the column.
const std::vector<Column>& learningColumns() {
  static const std::vector<Column> columns = {
      {"response_viewed_duration_ms", "INTEGER"}, {"response_copied", "INTEGER DEFAULT 0"},
      {"response_exported", "INTEGER DEFAULT 0"}, {"follow_up_count", "INTEGER DEFAULT 0"},
      {"regeneration_count", "INTEGER DEFAULT 0"}, {"session_duration_ms", "INTEGER"},
      {"task_type", "TEXT"},                      {"time_of_day", "TEXT"},
      {"day_of_week", "TEXT"},                    {"is_weekend", "INTEGER DEFAULT 0"},
      {"output_quality_score", "REAL"},           {"code_correctness", "INTEGER"},
      {"edit_distance_to_final", "INTEGER"},      {"cost_acceptable", "INTEGER"},
      {"would_pay_more", "INTEGER"},              {"alternatives_shown", "INTEGER"},
      {"rank_in_recommendation", "INTEGER"},      {"was_recommended", "INTEGER DEFAULT 0"},
      {"category_preference", "TEXT"},            {"speed_sensitivity", "REAL"},
      {"quality_sensitivity", "REAL"},            {"cost_sensitivity", "REAL"},
  };
  return columns;
}

constexpr std::array<std::string_view, 4> kLearningIndexes = {
    "CREATE INDEX IF NOT EXISTS idx_interactions_ml_task_type ON user_interactions(user_id, task_type, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_interactions_ml_model_quality ON user_interactions(model_id, output_quality_score)",
    "CREATE INDEX IF NOT EXISTS idx_interactions_ml_cost ON user_interactions(user_id, estimated_cost_cents, cost_acceptable)",
    "CREATE INDEX IF NOT EXISTS idx_interactions_ml_recommendation ON user_interactions(user_id, was_recommended, rank_in_recommendation)",
};

// Tables keyed by the numeric user id; each pair is the statement and the
// failure context it reports.
struct LearningTable {
  std::string_view sql;
  std::string_view context;
};

constexpr std::array<LearningTable, 6> kLearningTables = {{
    {R"sql(CREATE TABLE IF NOT EXISTS user_model_preferences (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  model_id TEXT NOT NULL,
  preference_score REAL DEFAULT 0.5,
  total_uses INTEGER DEFAULT 0,
  positive_outcomes INTEGER DEFAULT 0,
  negative_outcomes INTEGER DEFAULT 0,
  avg_response_time_ms REAL,
  avg_quality_score REAL,
  last_used_at TIMESTAMP,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE,
  UNIQUE (user_id, model_id)
))sql",
     "failed to create user_model_preferences"},
    {"CREATE INDEX IF NOT EXISTS idx_user_model_prefs ON user_model_preferences(user_id, preference_score DESC)",
     "failed to create user_model_preferences index"},
    {R"sql(CREATE TABLE IF NOT EXISTS user_behavior_patterns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  pattern_type TEXT NOT NULL,
  pattern_value TEXT,
  confidence_score REAL DEFAULT 0.5,
  observation_count INTEGER DEFAULT 1,
  first_observed_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  last_observed_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE
))sql",
     "failed to create user_behavior_patterns"},
    {"CREATE INDEX IF NOT EXISTS idx_behavior_patterns ON user_behavior_patterns(user_id, pattern_type, confidence_score DESC)",
     "failed to create user_behavior_patterns index"},
    {R"sql(CREATE TABLE IF NOT EXISTS user_feedback_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  interaction_id INTEGER,
  model_id TEXT NOT NULL,
  feedback_type TEXT NOT NULL,
  feedback_value TEXT,
  numeric_rating REAL,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE,
  FOREIGN KEY (interaction_id) REFERENCES user_interactions(id) ON DELETE SET NULL
))sql",
     "failed to create user_feedback_events"},
    {"CREATE INDEX IF NOT EXISTS idx_feedback_events ON user_feedback_events(user_id, model_id, feedback_type, created_at)",
     "failed to create user_feedback_events index"},
}};

const std::vector<ColumnStep>& trailingColumnSteps() {
  static const std::vector<ColumnStep> steps = {
      {"artificial_analysis_models", {{"data_source", "TEXT"}}},
      {"artificial_analysis_models", {{"estimation_confidence", "REAL"}}},
      {"artificial_analysis_models", {{"supports_functions", "INTEGER DEFAULT 0"}}},
      {"lm_arena_rankings", {{"total_ranked_models", "INTEGER DEFAULT 0"}}},
      {"ollama_model_variants", {{"benchmark_summary_json", "TEXT"}}},
      {"ollama_model_variants", {{"ranking_summary_json", "TEXT"}}},
  };
  return steps;
}

// An ALTER TABLE names its column in the SQL text, so every name and type word
// must be a plain identifier.
bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A type clause is a type name optionally followed by DEFAULT and a number.
bool isTypeClause(std::string_view s) {
  auto sp = s.find(' ');
  if (sp == std::string_view::npos) return isIdentifier(s);
  if (!isIdentifier(s.substr(0, sp))) return false;
  std::string_view rest = s.substr(sp + 1);
  if (!rest.starts_with("DEFAULT ")) return false;
  std::string_view num = rest.substr(8);
  return !num.empty() && num.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool hasColumn(Conn& c, std::string_view table, std::string_view column) {
  auto st = c.Query("SELECT name FROM pragma_table_info(?) WHERE name = ?", table, column);
  if (!st) return false;
  auto row = st->Next();
  return row && *row;
}

// Adds the column unless the probe finds it. A probe that fails for another
// reason leads to an addition attempt, which the database then refuses.
Result<void> ensureColumn(Conn& c, std::string_view table, const Column& col) {
  if (!isIdentifier(table) || !isIdentifier(col.name)) return platform::Fail("invalid column name: {}", col.name);
  if (!isTypeClause(col.type)) return platform::Fail("invalid column type: {}", col.type);
  if (hasColumn(c, table, col.name)) return {};
  return c.ExecScript(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, col.name, col.type));
}

Result<void> runColumnSteps(Conn& c, const std::vector<ColumnStep>& steps) {
  for (const auto& step : steps) {
    for (const auto& col : step.columns) {
      if (auto r = ensureColumn(c, step.table, col); !r) return r;
    }
  }
  return {};
}

Result<void> migrateUserInteractionsMLColumns(Conn& c) {
  for (const auto& col : learningColumns()) {
    if (auto r = ensureColumn(c, "user_interactions", col); !r) {
      return platform::FailWrap(r.error(), fmt::format("failed to add column {}", col.name));
    }
  }
  for (std::string_view sql : kLearningIndexes) {
    if (auto r = c.ExecScript(sql); !r) return platform::FailWrap(r.error(), "failed to create ML index");
  }
  for (const auto& t : kLearningTables) {
    if (auto r = c.ExecScript(t.sql); !r) return platform::FailWrap(r.error(), t.context);
  }
  return {};
}

Result<void> ensureTaskTypeIndex(Conn& c) {
  if (!hasColumn(c, "user_interactions", "task_type")) return {};
  return c.ExecScript("CREATE INDEX IF NOT EXISTS idx_interactions_task_type ON user_interactions(task_type)");
}

// Every automatic request reads the user's newest rows that have a latency;
// without this index each read walks the user's whole history.
Result<void> ensureTimedRowsIndex(Conn& c) {
  if (!hasColumn(c, "user_interactions", "latency_ms") || !hasColumn(c, "user_interactions", "timestamp")) return {};
  return c.ExecScript(
      "CREATE INDEX IF NOT EXISTS idx_user_interactions_user_timed ON user_interactions(user_id, timestamp) "
      "WHERE latency_ms > 0");
}

}  // namespace

Result<void> migrate(Database& db) {
  auto conn = db.Acquire();
  if (!conn) return std::unexpected(conn.error());
  for (std::string_view sql : kCreateStatements) {
    if (auto r = conn->ExecScript(sql); !r) return r;
  }
  if (auto r = runColumnSteps(*conn, leadingColumnSteps()); !r) return r;
  if (auto r = migrateUserInteractionsMLColumns(*conn); !r) return r;
  if (auto r = ensureTaskTypeIndex(*conn); !r) return r;
  if (auto r = ensureTimedRowsIndex(*conn); !r) return r;
  if (auto r = runColumnSteps(*conn, trailingColumnSteps()); !r) return r;
  if (auto r = ensureCatalogueLookupIndexes(*conn); !r) return r;
  return migrateUserAPIKeyDigests(*conn);
}

}  // namespace store
