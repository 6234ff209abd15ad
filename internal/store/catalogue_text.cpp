#include "store/catalogue_text.h"

namespace store {

namespace {
struct BatchState {
  int depth = 0;
  std::string buffer;
};
thread_local BatchState batch_state;
}  // namespace

DebugLineBatch::DebugLineBatch() { ++batch_state.depth; }

DebugLineBatch::~DebugLineBatch() {
  if (--batch_state.depth > 0 || batch_state.buffer.empty()) return;
  writeDebugText(batch_state.buffer);
  batch_state.buffer.clear();
}

std::string* debugLineBatchBuffer() { return batch_state.depth > 0 ? &batch_state.buffer : nullptr; }

void writeDebugText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);  // keeps these lines in order with the loggers' direct writes
}

std::string likeContains(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

std::string sqlPlaceholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace store
