// One explicit chat request in-process through the whole handler, with and
// without tools, against a loopback fake provider: the tool road's overhead
// over the generate road, the SQL statements per request and the TCP
// connections the provider saw per request (0 once the pool is warm).
//
// Counters: sql (statements per request), conns (new provider connections per
// request). Threads 1, 8 and 64 share one server, as concurrent requests do.

#include <benchmark/benchmark.h>

#include <mutex>

#include "chat/pipeline.h"
#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "store/model_validator.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
namespace wire = testsupport::wire;

struct Rig {
  testsupport::TempDir dir;
  testsupport::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testsupport::ScopedEnv key{"MARVETIDE_ENCRYPTION_KEY", "bench-key"};
  testsupport::FakeProvider fake;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<api::Server> server;
  std::string plain, tools;

  Rig() {
    store = store::NewStore().value();
    (void)store->DB().Acquire().value().Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openai', 'gpt-4o')");
    (void)store->Validator().LoadFromDB(store->DB());
    auto keys = std::make_shared<keystore::Store>(dir.path() / "keys.json");
    keys->AttachDB(store);
    keys->SetKeyInMemory("openai", "sk-bench");
    llm::ClientOptions opts;
    opts.base_urls = {{"openai", fake.BaseURL()}};
    auto client = std::make_shared<llm::Client>(std::vector<llm::LLMConfig>{}, keys, opts);
    server = api::NewServer(nullptr, client, keys, store);
    fake.On("POST", "/v1/chat/completions", testsupport::FakeReply::Json(wire::ChatText("Hello from the fake")));
    json body = {{"model", "openai/gpt-4o"}, {"messages", {{{"role", "user"}, {"content", "Say hello in four words"}}}}};
    plain = body.dump();
    body["tools"] = json::parse(R"([{"type": "function", "function": {"name": "get_weather",
      "parameters": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}}])");
    tools = body.dump();
  }
};

Rig& rig() {
  static Rig* r = new Rig();  // lives for the program: the server's tasks outlast the benchmarks
  return *r;
}

void BM_ExplicitRequest(benchmark::State& state) {
  Rig& r = rig();
  const std::string& body = state.range(0) == 1 ? r.tools : r.plain;
  uint64_t sql = 0;
  size_t conns = 0;
  if (state.thread_index() == 0) {
    sql = store::SQLStatementCount();
    conns = r.fake.ConnectionsAccepted();
  }
  for (auto _ : state) {
    httpserver::IncomingRequest in;
    in.method = "POST";
    in.path = "/v1/chat/completions";
    in.body = body;
    httpserver::RequestContext c(std::move(in), platform::Context::Background());
    c.Set("user_id", std::string("bench"));
    chat::handleChatCompletion(r.server->chatServices, c);
    if (c.StatusCode() != 200) state.SkipWithError(c.ResponseBody().c_str());
  }
  if (state.thread_index() == 0) {
    double n = static_cast<double>(state.iterations()) * state.threads();
    state.counters["sql"] = static_cast<double>(store::SQLStatementCount() - sql) / n;
    state.counters["conns"] = static_cast<double>(r.fake.ConnectionsAccepted() - conns) / n;
  }
}
BENCHMARK(BM_ExplicitRequest)
    ->ArgName("tools")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->Threads(64)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
