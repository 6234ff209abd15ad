// The console's size budget: the scripts together stay under 850 KB plain and
// 220 KB brotli, the stylesheet under 50 KB plain. Measured on the table the
// program embeds, so it holds for what ships.

#include <gtest/gtest.h>

#include "console_files.h"

namespace {

TEST(BundleBudget, ScriptsAndStylesheetStayWithinTheBudget) {
  size_t scriptsPlain = 0, scriptsStored = 0, stylesPlain = 0;
  for (const auto& f : velnora::ConsoleFiles()) {
    if (f.key.ends_with(".js")) {
      scriptsPlain += f.plain_size;
      scriptsStored += f.stored.size();
    }
    if (f.key.ends_with(".css")) stylesPlain += f.plain_size;
  }
  std::printf("scripts %zu bytes plain, %zu brotli; stylesheet %zu bytes plain\n", scriptsPlain, scriptsStored,
              stylesPlain);
  EXPECT_LE(scriptsPlain, 850u * 1024) << "scripts plain";
  EXPECT_LE(scriptsStored, 220u * 1024) << "scripts brotli";
  EXPECT_LE(stylesPlain, 50u * 1024) << "stylesheet plain";
}

}  // namespace
