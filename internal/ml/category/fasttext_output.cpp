/*
 * Reads the label and probability pairs fastText prints into a Prediction, normalises labels,
 * flattens prompts to one line and runs the outside program. The in-process model prints its pairs
 * in the same text before parsing, so both backends go through parseFastTextOutput and choose
 * their winner the same way.
 */
#include <charconv>
#include <chrono>

#include "ml/category/fasttext.h"
#include "platform/context.h"
#include "platform/process.h"
#include "platform/text.h"

namespace category {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A 64-bit float spelled the whole field, as the program prints it.
std::optional<double> parseProbability(std::string_view s) {
  // std::from_chars rejects a leading '+', so it is dropped first: "+0.5" reads as 0.5, and "+"
  // alone becomes empty and fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters reject the field: "0.5x" is not a probability.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::string normalizeCategoryLabel(std::string_view label) {
  std::string l = platform::LowerForASCIIMatch(platform::TrimSpace(label));
  constexpr std::string_view kPrefix = "__label__";
  // Example: "  __LABEL__Code " becomes "__label__code", then "code", then "coding".
  if (l.size() >= kPrefix.size() && l.starts_with(kPrefix)) l.erase(0, kPrefix.size());
  if (l == "code") return "coding";
  return l;
}

platform::Result<Prediction> parseFastTextOutput(std::string_view output) {
  std::vector<std::string_view> fields;
  // Splits on runs of blanks; leading and trailing blanks give no empty fields.
  for (size_t i = 0; i < output.size();) {
    if (isBlank(output[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < output.size() && !isBlank(output[j])) ++j;
    fields.push_back(output.substr(i, j - i));
    i = j;
  }
  if (fields.size() < 2) return platform::Fail("unexpected fasttext output: {}", platform::Quote(platform::TrimSpace(output)));
  Prediction p;
  // Starting below every probability lets the first valid pair win even at 0.
  double best = -1;
  // Fields are read as label, probability pairs; a lone last field is ignored and a pair whose
  // probability fails to parse is skipped.
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    auto prob = parseProbability(fields[i + 1]);
    if (!prob) continue;
    std::string label = normalizeCategoryLabel(fields[i]);
    p.probabilities[label] = *prob;
    // Strictly greater, so ties keep the earlier label: "__label__chat 0.4 __label__code 0.4"
    // picks "chat".
    if (*prob > best) {
      best = *prob;
      p.label = std::move(label);
    }
  }
  // Every pair was skipped.
  if (p.label.empty()) return platform::Fail("no valid predictions parsed from fasttext output");
  p.confidence = best;
  return p;
}

std::string oneLine(std::string_view prompt) {
  std::string s(prompt);
  for (char& c : s) {
    // A CR LF pair becomes two blanks.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

platform::Result<Prediction> predictWithFastTextCLI(const std::string& program, const std::string& model,
                                                    std::string_view prompt) {
  // A program that hangs must not hold the request: it is killed at the limit
  // and the prediction falls back like any other failure of the program.
  platform::ProcessOptions options{.output = platform::OutputMode::kSeparate,
                                   .input = oneLine(prompt) + "\n",
                                   .time_limit = std::chrono::seconds(2)};
  // "-" makes the program read the prompt from its input; "6" asks for six labels, as many as the
  // in-process model requests.
  auto run = platform::RunProcess(platform::Context::Background(), program, {"predict-prob", model, "-", "6"},
                                  options);
  if (!run) return std::unexpected(run.error());
  // A run that completed but exited with an error also fails, so the caller falls back.
  if (auto err = platform::ExitError(*run)) return std::unexpected(*err);
  return parseFastTextOutput(run->output);
}

}  // namespace category
