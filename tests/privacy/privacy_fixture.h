#pragma once
// Preferences of a user whose knowledge base lives on the fake vector
// database, and a check run against that fake.

#include <gtest/gtest.h>

#include "privacy/privacy.h"
#include "support/fake_pinecone.h"

namespace privacytest {

using testsupport::FakePinecone;
using Call = testsupport::FakePinecone::Call;

inline constexpr const char* kKey = "pcsk_test_3f9a1c0d77e2b54";

inline store::UserPrefs knowledgeBasePrefs(const std::string& host) {
  return testsupport::KnowledgeBasePrefs(host, kKey);
}

class PrivacyTest : public testing::Test {
 protected:
  FakePinecone db{kKey};
  store::UserPrefs prefs = knowledgeBasePrefs(db.BaseURL());
  privacy::DetectorOptions options;

  PrivacyTest() { options.inference_host = db.BaseURL(); }

  privacy::DetectionResult check(std::string_view prompt = "my diagnosis from last week") {
    return privacy::DetectPrivacy(platform::Context::Background(), prompt, prefs, options);
  }
  size_t sent(Call call) const { return db.Requests(call).size(); }
};

}  // namespace privacytest
