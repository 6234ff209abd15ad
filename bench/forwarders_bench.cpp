// The local and custom-endpoint forwarders against a loopback fake, next to a
// direct call of the same endpoint (the forwarders' own overhead), with the
// connections the fake accepted per call ("conns/call"); and the cost of
// building a replay's events.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "chat/stream.h"
#include "chat/forwarders.h"
#include "llm/http_client.h"
#include "support/fake_provider.h"

namespace {

using testsupport::FakeProvider;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

FakeProvider& fake() {
  static FakeProvider* f = [] {
    auto* p = new FakeProvider();
    p->On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("four words of text")));
    p->On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("four words of text")));
    setenv("OLLAMA_API_BASE", p->BaseURL().c_str(), 1);
    return p;
  }();
  return *f;
}

void countConnections(benchmark::State& state, size_t before) {
  state.counters["conns/call"] = benchmark::Counter(static_cast<double>(fake().ConnectionsAccepted() - before) /
                                                    static_cast<double>(state.iterations()));
}

void BM_DirectOllamaCall(benchmark::State& state) {
  llm::HttpClient client;
  llm::HttpRequest req{"POST", fake().BaseURL() + "/api/generate", {{"Content-Type", "application/json"}},
                       R"({"model":"m","prompt":"user: hi","stream":false})"};
  size_t before = fake().ConnectionsAccepted();
  for (auto _ : state) benchmark::DoNotOptimize(client.Do(platform::Context::Background(), req));
  countConnections(state, before);
}

void BM_ForwardToOllamaGenerate(benchmark::State& state) {
  size_t before = fake().ConnectionsAccepted();
  for (auto _ : state) {
    benchmark::DoNotOptimize(chat::forwardToOllamaGenerate(platform::Context::Background(), "m", "user: hi"));
  }
  countConnections(state, before);
}

void BM_ForwardToCustomOpenAI(benchmark::State& state) {
  chat::ChatCompletionRequest req;
  req.Messages = {{"user", "hi", {}, {}, {}, {}}};
  size_t before = fake().ConnectionsAccepted();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        chat::forwardToCustomOpenAIChatCompletion(platform::Context::Background(), fake().BaseURL(), "k", "m", req));
  }
  countConnections(state, before);
}

// Every event of a replay, each built as it would be written.
void BM_TextReplayEvents(benchmark::State& state) {
  std::string answer;
  for (int i = 0; i < state.range(0); ++i) answer += "word ";
  for (auto _ : state) {
    chat::ReplayEvents events("chatcmpl-1", 1, "openai/gpt-4o");
    benchmark::DoNotOptimize(events.Role());
    size_t pos = 0;
    for (auto piece = chat::nextReplayPiece(answer, pos); !piece.empty(); piece = chat::nextReplayPiece(answer, pos)) {
      benchmark::DoNotOptimize(events.Content(piece));
    }
    benchmark::DoNotOptimize(events.Final());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DirectOllamaCall)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_ForwardToOllamaGenerate)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_ForwardToCustomOpenAI)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_TextReplayEvents)->Arg(12)->Arg(1000);

}  // namespace
