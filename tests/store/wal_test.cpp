// The write-ahead log around the one writer: the log copied back into the
// file by a connection and thread that are not the writer's.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/interactions.h"
#include "support/store_fixture.h"

namespace {

using namespace std::chrono_literals;

class WalTest : public testsupport::StoreFixture {};

// The writer's commits only append to the log; the rows reach the database
// file through the other connection's copy, without any further commit.
TEST_F(WalTest, TheLogIsCopiedIntoTheFileOffTheWriter) {
  const auto file = dir_.path() / "velnora" / "data.db";
  const auto before = std::filesystem::file_size(file);
  const std::string text(400, 'x');
  for (int batch = 0; batch < 10; ++batch) {
    auto tx = S().DB().Begin();
    ASSERT_TRUE(tx.has_value());
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(tx->Exec("INSERT INTO interactions (user_id, raw_log_path) VALUES ('alice', ?)", text).has_value());
    }
    ASSERT_TRUE(tx->Commit().has_value());
  }
  // About 8 MB of rows: the file holds most of them once the copy has run.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::filesystem::file_size(file) < before + (4 << 20) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(std::filesystem::file_size(file), before + (4 << 20));
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "20000");
}

}  // namespace
