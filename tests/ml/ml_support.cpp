/*
 * Gives the ML tests their shared fixtures: the models directory under the source tree, held-out
 * prompts read as one JSON object per line, and a capture of the info log into a per-process
 * temporary file.
 */
#include "ml_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "logging/logging.h"
#include "support/temp_dir.h"

namespace mltest {

std::filesystem::path ModelsDir() { return testsupport::SourceDir() / "models"; }

std::vector<LabelledPrompt> ReadHeldout() {
  std::ifstream in(ModelsDir() / "training" / "heldout_prompts.jsonl");
  std::vector<LabelledPrompt> out;
  std::string line;
  // A missing file yields an empty list; a malformed line throws from the parser.
  while (std::getline(in, line)) {
    auto doc = nlohmann::json::parse(line);
    out.push_back({doc["prompt"], doc["category"], doc["complexity"]});
  }
  return out;
}

InfoCapture::InfoCapture() {
  path_ = std::filesystem::temp_directory_path() / fmt::format("ml-info-{}.log", ::getpid());
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  logging::InfoLogger.SetTarget(fd_);
}

InfoCapture::~InfoCapture() {
  // Points the logger back at standard output, not at any earlier target.
  logging::InfoLogger.SetTarget(STDOUT_FILENO);
  ::close(fd_);
  std::filesystem::remove(path_);
}

std::string InfoCapture::Text() const { return testsupport::ReadFile(path_); }

}  // namespace mltest
