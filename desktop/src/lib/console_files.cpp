#include "console_files.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velnora {

const ConsoleFile* FindConsoleFile(std::string_view key) {
  auto files = ConsoleFiles();
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const ConsoleFile& f, std::string_view k) { return f.key < k; });
  return it != files.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> Unpack(const ConsoleFile& file) {
  std::string plain(file.plain_size, '\0');
  size_t size = plain.size();
  auto result = BrotliDecoderDecompress(file.stored.size(), reinterpret_cast<const uint8_t*>(file.stored.data()), &size,
                                        reinterpret_cast<uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != plain.size()) return std::nullopt;
  return plain;
}

}  // namespace velnora
