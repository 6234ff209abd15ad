#pragma once
// The built console, packed into the program at build time: one brotli stream
// per file of dist/, keyed by its path below dist/ with a leading "/", sorted
// by key. The table, the window icon and the bridge script are constant data
// that callers refer to in place.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velnora {

struct ConsoleFile {
  std::string_view key;     // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view stored;  // the file as one brotli stream
  std::size_t plain_size;   // its size unpacked
};

// Every file of the console, sorted by key (generated).
std::span<const ConsoleFile> ConsoleFiles();

// The record with exactly this key, or null.
const ConsoleFile* FindConsoleFile(std::string_view key);

// The file's bytes; nothing when the stored stream is damaged.
std::optional<std::string> Unpack(const ConsoleFile& file);

// The window and tray icon: 32 x 32 pixels, straight RGBA rows, 4,096 bytes (generated).
std::string_view WindowIconRgba();
inline constexpr int kWindowIconSide = 32;

// The bridge script as written in bridge.js, before the cloud address is put in (generated).
std::string_view BridgeScriptSource();

}  // namespace velnora
