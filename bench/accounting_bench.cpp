// The store writes of one answered chat request (the usage row, the interaction
// record and the per-model statistics), under the journal and sync settings a
// store could run with: as three commits, as one per answer, or queued and
// written with the answers around them. The service runs WAL with
// synchronous=NORMAL and queues; the others show what that saves. The folder is
// on the real disk, so fsync costs what it costs there.
#include <benchmark/benchmark.h>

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
