#pragma once
// A fresh store on a temporary per-user folder with a test data key, a clock
// the test can pin, and helpers to write fixture files and to run and read SQL
// directly. Header-only: only test programs that link the store include it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/timeutil.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace testsupport {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();  // keeps the store's start-up line out of the test output
    auto s = store::NewStore();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store_ = *s;
  }
  void TearDown() override {
    platform::SetClockForTesting({});
    if (store_) (void)store_->Close();
  }

  store::Store& S() { return *store_; }

  // Pins the clock at an RFC 3339 instant (plus an optional sub-second part).
  void SetClock(const std::string& rfc3339, std::chrono::milliseconds extra = {}) {
    auto t = platform::ParseRFC3339(rfc3339);
    ASSERT_TRUE(t.has_value()) << rfc3339;
    auto at = *t + extra;
    platform::SetClockForTesting([at] { return at; });
  }

  // Writes a fixture file into the temporary folder and returns its path.
  std::string File(const std::string& name, const std::string& content) {
    WriteFile(dir_.path() / name, content);
    return (dir_.path() / name).string();
  }

  // One statement with bound arguments.
  template <class... Args>
  void Exec(const std::string& sql, const Args&... args) {
    auto c = S().DB().Acquire();
    ASSERT_TRUE(c.has_value());
    auto r = c->Exec(sql, args...);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }

  // Several statements, nothing bound.
  void ExecScript(const std::string& sql) {
    auto c = S().DB().Acquire();
    ASSERT_TRUE(c.has_value());
    auto r = c->ExecScript(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message() << " in " << sql;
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

  // Every row of a query, each column read as text ("NULL" for NULL), columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    auto c = S().DB().Acquire();
    EXPECT_TRUE(c.has_value());
    auto q = c->Query(sql);
    EXPECT_TRUE(q.has_value()) << (q ? "" : q.error().message());
    if (!q) return out;
    while (*q->Next()) {
      std::string row;
      for (int i = 0; i < q->Columns(); ++i) {
        if (i) row += "|";
        row += q->IsNull(i) ? "NULL" : q->Text(i);
      }
      out.push_back(row);
    }
    return out;
  }

  // The first row of Rows, or "<none>".
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? "<none>" : rows.front();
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

  TempDir dir_;
  ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  ScopedEnv app_{"APPDATA", std::nullopt};
  ScopedEnv key_{"MARVETIDE_ENCRYPTION_KEY", "store-test-data-key"};
  std::shared_ptr<store::Store> store_;
};

}  // namespace testsupport
