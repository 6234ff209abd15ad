#pragma once
// The environments that must give one per-user folder, shared by the unit test
// of the rule and the desktop test that runs both programs under each of them.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace peruser {

struct Case {
  const char* name;
  // Every variable of the rule, set as given; a value starting with "/" is placed
  // under the test's root folder, any other is used as it stands ("" is empty).
  std::map<std::string, std::string> env;
  const char* want;  // the base folder, below the root
};

inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"LocalAppData", {{"LOCALAPPDATA", "/local"}, {"APPDATA", "/roaming"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home"}}, "local"},
      {"AppDataOnly", {{"LOCALAPPDATA", ""}, {"APPDATA", "/roaming"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home"}}, "roaming"},
      {"XdgAbsolute", {{"LOCALAPPDATA", ""}, {"APPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home"}}, "xdg"},
      {"XdgRelative", {{"LOCALAPPDATA", ""}, {"APPDATA", ""}, {"XDG_DATA_HOME", "xdg-relative"}, {"HOME", "/home"}}, "home/.local/share"},
      {"XdgEmpty", {{"LOCALAPPDATA", ""}, {"APPDATA", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/home"}}, "home/.local/share"},
      {"HomeOnly", {{"HOME", "/home"}}, "home/.local/share"},
  };
  return cases;
}

// The case's value of a variable with the root put in.
inline std::string Value(const std::string& value, const std::filesystem::path& root) {
  return value.starts_with("/") ? (root / value.substr(1)).string() : value;
}

}  // namespace peruser
