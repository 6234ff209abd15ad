// Authentication cost per request: finding the owner of a presented router key
// must not grow with the number of accounts.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "store/store.h"
#include "store/users.h"
#include "support/temp_dir.h"

namespace {

struct Population {
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedEnv> local;
  std::unique_ptr<testsupport::ScopedEnv> key;
  std::shared_ptr<store::Store> store;
  std::string last_key;  // the newest account's key
};

Population& populationOf(int users) {
  static std::map<int, std::unique_ptr<Population>> made;
  auto& p = made[users];
  if (p) return *p;
  p = std::make_unique<Population>();
  p->local = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", p->dir.path().string());
  p->key = std::make_unique<testsupport::ScopedEnv>("MARVETIDE_ENCRYPTION_KEY", "bench-data-key");
  p->store = *store::NewStore();
  {
    // Setting up thousands of accounts need not wait for the disk each time.
    auto c = p->store->DB().Acquire();
    (void)c->ExecScript("PRAGMA synchronous = OFF");
  }
  for (int i = 0; i < users; ++i) {
    store::User u;
    u.Username = "user" + std::to_string(i);
    u.Email = u.Username + "@example.com";
    u.PasswordHash = "hash";
    (void)store::AddUser(*p->store, u);
    p->last_key = *store::GenerateAPIKey();
    (void)store::SetUserAPIKey(*p->store, u.Username, p->last_key);
  }
  return *p;
}

void BM_GetUserByAPIKey(benchmark::State& state) {
  auto& p = populationOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto u = store::GetUserByAPIKey(*p.store, p.last_key);
    if (!u) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_GetUserByAPIKey)->Arg(10)->Arg(10000);

void BM_GetUserByUnknownKey(benchmark::State& state) {
  auto& p = populationOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto u = store::GetUserByAPIKey(*p.store, "00000000000000000000000000000000");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_GetUserByUnknownKey)->Arg(10)->Arg(10000);

}  // namespace
