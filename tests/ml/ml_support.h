#pragma once
// Shared by the predictors' tests: the shipped model folders, the labelled
// prompt files and a capture of the info logger's lines.

#include <filesystem>
#include <string>
#include <vector>

namespace mltest {

std::filesystem::path ModelsDir();  // the repository's models/

struct LabelledPrompt {
  std::string prompt;
  std::string category;
  double complexity = 0;
};
std::vector<LabelledPrompt> ReadHeldout();

// Points the info logger at a file for the scope and gives back what was written.
class InfoCapture {
 public:
  InfoCapture();
  ~InfoCapture();
  std::string Text() const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace mltest
