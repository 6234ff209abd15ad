/*
 * Formats values for the shell's console lines and log texts: Quoted escapes text for display,
 * ErrorText and ErrnoText describe system failures, and Out and Err each write one flushed line.
 */
#include "text_format.h"

#include <cstdio>

#include <fmt/format.h>

namespace velnora {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  // Iterated as unsigned char so that bytes above 0x7f pass through unchanged instead of comparing
  // as negative.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string ErrorText(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

std::string ErrnoText(int err) { return ErrorText(std::error_code(err, std::system_category())); }

}  // namespace velnora

namespace velnora {

namespace {
void writeLine(std::FILE* stream, const std::string& line) {
  std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}
}  // namespace

void Out(const std::string& line) { writeLine(stdout, line); }
void Err(const std::string& line) { writeLine(stderr, line); }

}  // namespace velnora
