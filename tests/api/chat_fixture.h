#pragma once
// A chat-pipeline Server over a real store, its provider client pointed at a
// loopback fake for "openai", and the working record of a request by user "u".

#include <fmt/format.h>

#include <memory>
#include <string>

#include "api/chat_pipeline.h"
#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "support/fake_provider.h"
#include "support/store_fixture.h"

namespace apitest {

class ChatFixture : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    keys_ = std::make_shared<keystore::Store>(dir_ / "keys.json");
    keys_->AttachDB(store_);
    keys_->SetKeyInMemory("openai", "sk-test");
    llm::ClientOptions opts;
    opts.base_urls = {{"openai", cloud_.BaseURL()}};
    client_ = std::make_shared<llm::Client>(std::vector<llm::LLMConfig>{}, keys_, opts);
    server_ = api::NewServer(nullptr, client_, keys_, store_);
  }

  // User "u" asking "hello there", a fresh request id each time.
  api::chatPipelineState state(const std::string& provider = "", const std::string& model = "", bool stream = false) {
    api::chatPipelineState st;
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

  testsupport::FakeProvider cloud_;
  std::shared_ptr<keystore::Store> keys_;
  std::shared_ptr<llm::Client> client_;
  std::shared_ptr<api::Server> server_;
  int requests_ = 0;
};

}  // namespace apitest
