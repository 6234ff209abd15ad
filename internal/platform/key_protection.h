#pragma once
// Keeping a small secret (the data key) readable by the current user only.
// Windows seals it with the user's logon credentials; here the seal is a short
// header on the bytes, and the protection is the file itself: owned by this
// user, mode 0600, in a folder created 0700. A file that another user owns, or
// that group or others may read, is refused rather than trusted.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// Wraps the bytes in the protected-blob format. Empty input is refused.
Result<std::string> ProtectForCurrentUser(std::string_view data);

// Checks the blob's header and returns the bytes it protects.
Result<std::string> UnprotectForCurrentUser(std::string_view blob);

// Reads a protected file. A missing file fails with code kNotFound; a file that
// is not a regular file, belongs to another user or is readable by group or
// others is refused with a message naming the path.
Result<std::string> ReadUserOnlyFile(const std::filesystem::path& path);

// Writes (creating or truncating) the file with mode 0600 and syncs it; missing
// parent folders are created with mode 0700.
Result<void> WriteUserOnlyFile(const std::filesystem::path& path, std::string_view data);

// Creates the folder and any missing parents with mode 0700; an existing folder is fine.
Result<void> CreateUserOnlyDirs(const std::filesystem::path& dir);

}  // namespace platform
