// The cost of answering the console's page requests from the embedded table:
// each request unpacks its file once (brotli), nothing is cached.

#include <benchmark/benchmark.h>

#include "console_files.h"
#include "page_request.h"

namespace {

// The largest script: the console's main script, the page's heaviest request.
std::string mainScriptKey() {
  std::string key;
  size_t largest = 0;
  for (const auto& f : velnora::ConsoleFiles()) {
    if (f.key.ends_with(".js") && f.plain_size > largest) largest = f.plain_size, key = f.key;
  }
  return key;
}

void BM_AnswerMainScript(benchmark::State& state) {
  const std::string key = mainScriptKey();
  for (auto _ : state) {
    auto reply = velnora::AnswerPageRequest(key, "/nonexistent", [](const std::string&) {});
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.SetLabel(key);
}
BENCHMARK(BM_AnswerMainScript)->Unit(benchmark::kMillisecond);

void BM_AnswerIndexPage(benchmark::State& state) {
  for (auto _ : state) {
    auto reply = velnora::AnswerPageRequest("index.html", "/nonexistent", [](const std::string&) {});
    benchmark::DoNotOptimize(reply.body.data());
  }
}
BENCHMARK(BM_AnswerIndexPage)->Unit(benchmark::kMicrosecond);

}  // namespace
