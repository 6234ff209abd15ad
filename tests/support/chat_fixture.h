#pragma once
// A chat-pipeline Server over a real store, its provider client pointed at a
// loopback fake for "openai", and the working record of a request by user "u".

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account_key.h"
#include "chat/pipeline.h"
#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "support/fake_provider.h"
#include "support/store_fixture.h"

namespace apitest {

class ChatFixture : public testsupport::StoreFixture {
 protected:
  // The providers the fake answers for, each with its provider key.
  explicit ChatFixture(std::vector<std::pair<std::string, std::string>> providers = {{"openai", "sk-test"}})
      : providers_(std::move(providers)) {}

  void SetUp() override {
    StoreFixture::SetUp();
    keys_ = std::make_shared<keystore::Store>(dir_ / "keys.json");
    keys_->AttachDB(store_);
    llm::ClientOptions opts;
    for (const auto& [provider, key] : providers_) {
      keys_->SetKeyInMemory(provider, key);
      opts.base_urls[provider] = cloud_.BaseURL();
    }
    client_ = std::make_shared<llm::Client>(std::vector<llm::LLMConfig>{}, keys_, opts);
    server_ = api::NewServer(nullptr, client_, keys_, store_);
  }
  void TearDown() override {
    server_.reset();  // its background tasks end before the store closes
    StoreFixture::TearDown();
  }

  // User "u" asking "hello there", a fresh request id each time.
  chat::chatPipelineState state(const std::string& provider = "", const std::string& model = "", bool stream = false) {
    chat::chatPipelineState st;
    st.userID = "u";
    st.sessionID = "u";
    st.requestID = fmt::format("{:016x}", ++requests_);
    st.prompt = "user: hello there";  // 3 words, 3 tokens
    st.category = "general";
    st.request.Messages = {{"user", "hello there", {}, {}, {}, {}}};
    st.request.Stream = stream;
    st.prefs.FallbackDepth = 2;
    st.selectedProvider = provider;
    st.selectedModel = model;
    st.fullID = provider.empty() ? model : provider + "/" + model;
    return st;
  }

  // The dispatch stage over a prepared request, in-process.
  httpserver::RequestContext dispatch(chat::chatPipelineState st, platform::Context ctx = platform::Context::Background()) {
    httpserver::RequestContext c(httpserver::IncomingRequest{}, std::move(ctx));
    chat::chatDispatch(server_->chatServices, c, st);
    return c;
  }

  // The whole chat handler for user "u" with this body, in-process.
  httpserver::RequestContext handle(const nlohmann::json& body) {
    httpserver::IncomingRequest in;
    in.method = "POST";
    in.path = "/v1/chat/completions";
    in.body = body.dump();
    httpserver::RequestContext c(std::move(in), platform::Context::Background());
    c.Set("user_id", std::string("u"));
    chat::handleChatCompletion(server_->chatServices, c);
    return c;
  }

  // An account with a router key; returns the key.
  std::string AddAccount(const std::string& name) { return AddAccountWithKey(S(), name); }

  std::vector<std::pair<std::string, std::string>> providers_;
  testsupport::FakeProvider cloud_;
  std::shared_ptr<keystore::Store> keys_;
  std::shared_ptr<llm::Client> client_;
  std::shared_ptr<api::Server> server_;
  int requests_ = 0;
};

}  // namespace apitest
