// Costs on the request path of the persistence layer: opening a stored secret
// with the data key from the environment or from the key file (read once, then
// kept in memory), the key-file read the in-memory copy saves, and a start-up
// on an already migrated database.
#include <benchmark/benchmark.h>

#include "store/crypto.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

void BM_DecryptWithEnvironmentKey(benchmark::State& state) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", "bench-key");
  std::string stored = store::encryptAPIKey("sk-0123456789abcdef0123456789abcdef").value();
  for (auto _ : state) benchmark::DoNotOptimize(store::decryptAPIKey(stored));
}
BENCHMARK(BM_DecryptWithEnvironmentKey);

void BM_DecryptWithKeyFile(benchmark::State& state) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", std::nullopt);
  std::string stored = store::encryptAPIKey("sk-0123456789abcdef0123456789abcdef").value();
  for (auto _ : state) benchmark::DoNotOptimize(store::decryptAPIKey(stored));
}
BENCHMARK(BM_DecryptWithKeyFile);

// What every call would pay if the key file were read again each time.
void BM_ReadKeyFile(benchmark::State& state) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", std::nullopt);
  (void)store::loadOrCreateDPAPIKey().value();
  for (auto _ : state) benchmark::DoNotOptimize(store::loadOrCreateDPAPIKey());
}
BENCHMARK(BM_ReadKeyFile);

void BM_NewStoreOnMigratedDatabase(benchmark::State& state) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  (void)store::NewStore().value();
  for (auto _ : state) {
    auto s = store::NewStore();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_NewStoreOnMigratedDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
