#pragma once
// A fresh store in a temporary per-user folder, with helpers to write fixture
// files and to run and read SQL directly, for the catalogue tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/store.h"
#include "support/temp_dir.h"

namespace cataloguetest {

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();  // keeps the store's start-up line out of the test output
    auto s = store::NewStore();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.has_value()) << s.error().message();
    st = *s;
  }
  void TearDown() override {
    if (st) (void)st->Close();
  }

  store::Store& S() { return *st; }

  // Writes a fixture file into the temporary folder and returns its path.
  std::string File(const std::string& name, const std::string& content) {
    testsupport::WriteFile(dir / name, content);
    return (dir / name).string();
  }

  void Exec(const std::string& sql) {
    auto c = st->DB().Acquire();
    ASSERT_TRUE(c.has_value());
    auto r = c->ExecScript(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message() << " in " << sql;
  }

  // Every row of a query, each column read as text ("NULL" for NULL), columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    auto c = st->DB().Acquire();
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

  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? "<none>" : rows.front();
  }

  testsupport::TempDir dir;
  testsupport::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testsupport::ScopedEnv app{"APPDATA", std::nullopt};
  testsupport::ScopedEnv key{"MARVETIDE_ENCRYPTION_KEY", "catalogue-test-key"};
  std::shared_ptr<store::Store> st;
};

}  // namespace cataloguetest
