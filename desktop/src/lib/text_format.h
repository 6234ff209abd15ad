#pragma once
// How the shell writes values into its console lines and log texts.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velnora {

// Enclosed in double quotes; backslash and double quote escaped, tab, CR and LF
// as \t \r \n, other control characters as \u{hex}.
std::string Quoted(std::string_view text);
inline std::string Quoted(const std::filesystem::path& path) { return Quoted(std::string_view(path.native())); }
inline std::string Quoted(const std::string& text) { return Quoted(std::string_view(text)); }
inline std::string Quoted(const char* text) { return Quoted(std::string_view(text)); }

inline std::string_view YesNo(bool value) { return value ? "true" : "false"; }

// The system's description of the failure and its number: "No such file or directory (os error 2)".
std::string ErrorText(const std::error_code& ec);
std::string ErrnoText(int err);

}  // namespace velnora

namespace velnora {

// One console line, written and flushed at once so that lines of the shell's
// threads never mix (standard output may be a file or a pipe).
void Out(const std::string& line);
// The same on standard error.
void Err(const std::string& line);

}  // namespace velnora
