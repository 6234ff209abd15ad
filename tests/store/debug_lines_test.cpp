#include <gtest/gtest.h>

#include "store/catalogue_text.h"

namespace store {
namespace {

TEST(DebugLines, ABatchWritesItsLinesInOrderWhenTheOutermostEnds) {
  testing::internal::CaptureStdout();
  debugLine("[DEBUG] before {}", 1);
  std::string seen_inside;
  {
    DebugLineBatch outer;
    debugLine("[DEBUG] a {}", 2);
    {
      DebugLineBatch inner;
      debugLine("[DEBUG] b");
    }
    std::fflush(stdout);
    seen_inside = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    debugLine("[DEBUG] c");
  }
  debugLine("[DEBUG] after");
  EXPECT_EQ(seen_inside, "[DEBUG] before 1\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] a 2\n[DEBUG] b\n[DEBUG] c\n[DEBUG] after\n");
}

}  // namespace
}  // namespace store
