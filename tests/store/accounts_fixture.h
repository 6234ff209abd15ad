#pragma once
// A fresh store on a temporary per-user folder with a test data key, and a
// clock the test can pin.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/timeutil.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace accountstest {

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();  // the store's start-up line
    auto s = store::NewStore();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store_ = *s;
  }
  void TearDown() override { platform::SetClockForTesting({}); }

  store::Store& S() { return *store_; }

  // Pins the clock at an RFC 3339 instant (plus an optional sub-second part).
  void SetClock(const std::string& rfc3339, std::chrono::milliseconds extra = {}) {
    auto t = platform::ParseRFC3339(rfc3339);
    ASSERT_TRUE(t.has_value()) << rfc3339;
    auto at = *t + extra;
    platform::SetClockForTesting([at] { return at; });
  }

  template <class... Args>
  void Exec(const std::string& sql, const Args&... args) {
    auto c = S().DB().Acquire();
    ASSERT_TRUE(c.has_value());
    auto r = c->Exec(sql, args...);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }

  // The first column of the first row as text ("<null>" for NULL, "<none>" without a row).
  template <class... Args>
  std::string Scalar(const std::string& sql, const Args&... args) {
    auto c = S().DB().Acquire();
    auto st = c->Query(sql, args...);
    if (!st) return "<error: " + st.error().message() + ">";
    auto row = st->Next();
    if (!row || !*row) return "<none>";
    return st->IsNull(0) ? "<null>" : st->Text(0);
  }

  // A failure's text, without touching the error of a success.
  template <class T>
  static std::string ErrorOf(const platform::Result<T>& r) {
    return r ? std::string("<no failure>") : r.error().message();
  }
  template <class T>
  static bool IsNotFound(const platform::Result<T>& r) {
    return !r && r.error().Is(platform::code::kNotFound);
  }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  testsupport::ScopedEnv app_{"APPDATA", std::nullopt};
  testsupport::ScopedEnv key_{"MARVETIDE_ENCRYPTION_KEY", "accounts-test-data-key"};
  std::shared_ptr<store::Store> store_;
};

}  // namespace accountstest
