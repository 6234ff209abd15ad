#include <gtest/gtest.h>

#include <optional>

#include "per_user_dir_cases.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;

TEST(PerUserDir, EachEnvironmentGivesItsFolder) {
  testsupport::TempDir root;
  for (const auto& c : peruser::Cases()) {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"}) {
      auto it = c.env.find(name);
      std::optional<std::string> value;
      if (it != c.env.end()) value = peruser::Value(it->second, root.path());
      env.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    EXPECT_EQ(platform::PerUserDir(), root.path() / c.want / "velnora") << c.name;
  }
}

TEST(PerUserDir, ARelativeWindowsFolderIsIgnoredToo) {
  testsupport::TempDir root;
  ScopedEnv local("LOCALAPPDATA", "relative/local");
  ScopedEnv roaming("APPDATA", "relative/roaming");
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", root.path().string());
  EXPECT_EQ(platform::LocalAppDataDir(), root.path() / ".local/share");
}

}  // namespace
