// The store writes of one answered chat request (the usage row, the interaction
// record and the per-model statistics), under the journal and sync settings a
// store could run with: as three commits, as one per answer, or queued and
// written with the answers around them. The service runs WAL with
// synchronous=NORMAL and queues; the others show what that saves. The folder is
// on the real disk, so fsync costs what it costs there.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <map>
#include <memory>

#include "store/interactions.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Arg 0: journal mode (0 = rollback "delete", 1 = WAL); arg 1: synchronous (1 = NORMAL, 2 = FULL);
// arg 2 (tx): 0 = three commits (one per record), 1 = one transaction per answer (queued, then written by
// the next lease, as when every request reads the store), 2 = queued and written in batches.
void BM_AnsweredRequestWrites(benchmark::State& state) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", "bench-key");
  auto s = store::NewStore().value();
  {
    auto c = s->DB().Acquire().value();
    (void)c.ExecScript(state.range(0) == 1 ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    (void)c.ExecScript(state.range(1) == 2 ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  }
  int64_t n = 0;
  for (auto _ : state) {
    store::UserInteraction u;
    u.UserID = "bench";
    u.ModelID = "google/gemini-2.5-flash";
    u.Provider = "google";
    u.RequestID = std::to_string(++n);
    u.SuccessFlag = true;
    u.Timestamp = u.CreatedAt = platform::Now();
    if (state.range(2) >= 1) {
      store::RecordAnsweredRequest(*s, {"bench", u.ModelID, 40, 60, 1, 12, u.CreatedAt, u});
      // The last batch is written inside the timed loop: its answers cost what the others do.
      if (state.range(2) == 1 || n == static_cast<int64_t>(state.max_iterations)) (void)s->DB().Acquire();
    } else {
      (void)store::InsertInteraction(*s, "bench", u.ModelID, 40, 60, 1, 12, u.CreatedAt, "");
      (void)store::InsertUserInteraction(*s, u);
      (void)store::UpdateUserStats(*s, "bench", u.ModelID, 60, 12, 1);
    }
  }
  (void)s->Close();
}
BENCHMARK(BM_AnsweredRequestWrites)
    ->ArgNames({"wal", "sync", "tx"})
    ->Args({0, 2, 0})
    ->Args({0, 2, 1})
    ->Args({1, 2, 0})
    ->Args({1, 2, 1})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Args({1, 1, 2})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

namespace {

// The writer's own pace at a given history size: answers queued as fast as
// the backlog lets in, so the time per answer is what the writer spends on
// one. Arg 0: rows already in the history (user_interactions and interactions),
// spread over fifty users and keyed by random request ids as the service's are.
std::shared_ptr<store::Store> storeWithHistory(int64_t rows) {
  static std::map<int64_t, std::pair<std::unique_ptr<TempDir>, std::shared_ptr<store::Store>>> stores;
  auto& slot = stores[rows];
  if (slot.second) return slot.second;
  slot.first = std::make_unique<TempDir>();
  ScopedEnv local("LOCALAPPDATA", slot.first->path().string());
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", "bench-key");
  slot.second = store::NewStore().value();
  if (rows > 0) {
    auto c = slot.second->DB().Acquire().value();
    const char* seed = R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)
      INSERT INTO user_interactions (user_id, model_id, provider, prompt_text, prompt_len, estimated_tokens,
        output_text, actual_output_tokens, timestamp, latency_ms, estimated_cost_cents, actual_cost_cents,
        success_flag, error_message, session_id, request_id, created_at)
      SELECT 'user-' || (i % 50), 'google/gemini-2.5-flash', 'google', '', 40, 60, '', 20,
        strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i, 'unixepoch'), 12, 1, 1, 1, '', '',
        lower(hex(randomblob(32))), strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i, 'unixepoch') FROM n)sql";
    if (!c.Exec(seed, rows)) std::abort();
    if (!c.Exec("INSERT INTO interactions (user_id, model_id, prompt_len, estimated_tokens, estimated_cost_cents, "
                "latency_ms, created_at, raw_log_path) SELECT user_id, model_id, prompt_len, estimated_tokens, "
                "estimated_cost_cents, latency_ms, created_at, '' FROM user_interactions")) {
      std::abort();
    }
  }
  return slot.second;
}

std::string randomRequestID(uint64_t n) {
  auto mix = [](uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  return fmt::format("{:016x}{:016x}{:016x}{:016x}", mix(n), mix(n + 1), mix(n + 2), mix(n + 3));
}

double processCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Besides the time per answer, the CPU the whole process spent per answer
// (writer and callers): on a busy machine the time follows the load, the CPU
// much less.
void BM_WriterPaceAtHistory(benchmark::State& state) {
  auto s = storeWithHistory(state.range(0));
  static uint64_t n = 0;
  const double cpuBefore = processCPUSeconds();
  for (auto _ : state) {
    store::UserInteraction u;
    u.UserID = "bench";
    u.ModelID = "google/gemini-2.5-flash";
    u.Provider = "google";
    u.RequestID = randomRequestID(n += 4);
    u.SuccessFlag = true;
    u.Timestamp = u.CreatedAt = platform::Now();
    store::RecordAnsweredRequest(*s, {"bench", u.ModelID, 40, 60, 1, 12, u.CreatedAt, u});
  }
  (void)s->DB().Acquire();  // the last batch counts too
  state.counters["cpu_us_per_answer"] =
      benchmark::Counter((processCPUSeconds() - cpuBefore) * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WriterPaceAtHistory)
    ->ArgName("history")
    ->Arg(0)
    ->Arg(1'400'000)
    ->MinTime(3)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
