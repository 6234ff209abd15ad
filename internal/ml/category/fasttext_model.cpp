// The one translation unit that includes the fastText library's headers.
#include <fasttext/fasttext.h>

#include <filesystem>
#include <sstream>

#include "ml/category/fasttext.h"
#include "platform/file.h"

namespace category {

namespace {

constexpr int kPredictions = 6;

// The library checks the magic number and version in a protected step; the
// file-name loader would re-open the file, so the checked bytes are loaded
// from memory instead.
class Loader : public fasttext::FastText {
 public:
  void LoadChecked(std::istream& in) {
    if (!checkModel(in)) throw std::invalid_argument("wrong file format");
    loadModel(in);
  }
};

}  // namespace

struct FastTextModel::Impl {
  Loader model;
};

FastTextModel::FastTextModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FastTextModel::~FastTextModel() = default;

platform::Result<std::shared_ptr<const FastTextModel>> FastTextModel::Load(const std::string& path) {
  auto fail = [](std::string_view why) { return platform::Fail("fasttext model could not be loaded: {}", why); };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail(fmt::format("{} is not a file", path));
  auto bytes = platform::ReadWholeFile(path);
  if (!bytes) return fail(bytes.error().message());
  if (auto ok = checkFastTextModel(*bytes); !ok) return fail(fmt::format("{}: {}", path, ok.error().message()));
  auto impl = std::make_unique<Impl>();
  try {
    std::istringstream in(std::move(*bytes));
    impl->model.LoadChecked(in);
  } catch (const std::exception& e) {
    return fail(fmt::format("{}: {}", path, e.what()));
  } catch (...) {
    return fail(path);
  }
  return std::shared_ptr<const FastTextModel>(new FastTextModel(std::move(impl)));
}

platform::Result<Prediction> FastTextModel::Predict(std::string_view prompt) const {
  // The program reads the prompt as one line ending in a line feed; the line
  // feed is a token of its own, so it is fed here too.
  std::string line = oneLine(prompt);
  line += '\n';
  std::vector<std::pair<fasttext::real, std::string>> pairs;
  try {
    std::istringstream in(std::move(line));
    impl_->model.predictLine(in, pairs, kPredictions, 0.0);
  } catch (const std::exception& e) {
    return platform::Fail("fasttext prediction failed: {}", e.what());
  }
  // Printed as the program prints them (six significant digits), so both ways
  // of running the model give the same numbers and ties.
  std::string printed;
  for (const auto& [prob, label] : pairs) {
    if (!printed.empty()) printed += ' ';
    printed += label;
    printed += ' ';
    fmt::format_to(std::back_inserter(printed), "{:g}", prob);
  }
  return parseFastTextOutput(printed);
}

}  // namespace category
