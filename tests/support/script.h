#pragma once
// Stand-in programs for tests: a shell script written into a folder with the
// execute bit set, found through PATH like the real program would be.

#include <filesystem>
#include <string>

namespace testsupport {

// Writes "#!/bin/sh" and `body` to dir/name, mode 0755; returns the path.
std::filesystem::path WriteScript(const std::filesystem::path& dir, const std::string& name, const std::string& body);

// PATH with `dir` put first.
std::string PathWithFirst(const std::filesystem::path& dir);

}  // namespace testsupport
