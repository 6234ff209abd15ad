#pragma once
// The fastText backend: the model run in this process through Debian's
// fastText library, or the outside program when VELNORA_FASTTEXT_BIN names
// one. Both give the label and probability pairs "predict-prob <model> - 6"
// prints, and both read them through the same parser.

#include <memory>
#include <string>
#include <string_view>

#include "ml/category/category.h"

namespace category {

// Trimmed and lower-cased, "__label__" dropped, "code" renamed "coding".
std::string normalizeCategoryLabel(std::string_view label);

// Label and probability pairs as the program prints them; the best is the
// first of the highest probabilities.
platform::Result<Prediction> parseFastTextOutput(std::string_view output);

// The prompt with every CR and LF turned into a blank, so that one prediction
// covers the whole prompt rather than each line alone.
std::string oneLine(std::string_view prompt);

// Runs the program once, under a time limit, and parses what it prints.
platform::Result<Prediction> predictWithFastTextCLI(const std::string& program, const std::string& model,
                                                    std::string_view prompt);

// Checks that bytes are a supervised fastText model whose sizes agree with
// each other and with the file, so that the library reads nothing past its
// arrays and never waits on a truncated stream.
platform::Result<> checkFastTextModel(std::string_view bytes);

class FastTextModel {
 public:
  // Reads and checks the file, then hands the checked bytes to the library.
  static platform::Result<std::shared_ptr<const FastTextModel>> Load(const std::string& path);
  ~FastTextModel();

  platform::Result<Prediction> Predict(std::string_view prompt) const;

 private:
  struct Impl;
  explicit FastTextModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace category
