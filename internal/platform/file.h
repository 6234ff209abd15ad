#pragma once
// Reading a whole file the way every loader of a shipped or user file needs it.

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace platform {

// The file's bytes; "open <path>: <reason>" or "read <path>: <reason>" when it
// cannot be read.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace platform
