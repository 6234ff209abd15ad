/*
 * Exercises the category classifier's two backends and the fallback between them. One is a legacy
 * TF-IDF logistic model read from model_weights.json and vectorizer_data.json; the other is a
 * fastText model, router_3m.ftz, run in process or through the program named by
 * VELNORA_FASTTEXT_BIN. Load tries fastText first and also loads the legacy model, so a missing,
 * damaged or misbehaving fastText still leaves the legacy answer. Load errors join both backends'
 * reasons. The tests change process-wide state: the environment through ScopedEnv, the info logger
 * through InfoCapture, and the global classifier through ResetClassifierForTesting, each within
 * its own scope.
 */
#include "ml/category/category.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "ml/category/fasttext.h"
#include "ml/category/legacy.h"
#include "ml_support.h"
#include "support/script.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

std::filesystem::path shippedDir() { return mltest::ModelsDir() / "DetectCategoryML"; }

// Neither variable leaks in from the environment the tests run in.
struct CleanEnv {
  ScopedEnv ftz{"VELNORA_CATEGORY_MODEL_FTZ", std::nullopt};
  ScopedEnv bin{"VELNORA_FASTTEXT_BIN", std::nullopt};
};

// Two classes over three features. "code" weighs only column 2 ("def"), by 5; "chat" weighs
// "hello" and "world" by 1 each. So "def" alone scores 5 against 0 and comes out as code, the
// answer the fallback tests expect.
json legacyModel() {
  return {{"coefficients", {{0, 0, 5}, {1, 1, 0}}}, {"intercepts", {0, 0}}, {"classes", {"code", "chat"}},
          {"n_classes", 2}, {"n_features", 3}};
}
// Column indices 0 to 2 fit the three idf entries and the n_features of 3 in legacyModel. The
// bigram range means pairs such as "hello world" are looked up too, though none is in this
// vocabulary.
json legacyVectorizer() {
  return {{"vocabulary", {{"hello", 0}, {"world", 1}, {"def", 2}}}, {"idf", {1, 1, 1}}, {"sublinear_tf", true},
          {"ngram_range", {1, 2}}};
}

// Writes the two file names the legacy loader reads from a model directory.
void writeLegacy(const std::filesystem::path& dir, const json& model, const json& vectorizer) {
  WriteFile(dir / "model_weights.json", model.dump());
  WriteFile(dir / "vectorizer_data.json", vectorizer.dump());
}

// Four vocabulary columns against five idf entries is accepted, since no column reaches the fifth
// entry. Prepare is called once the fields are set and before any Transform.
TEST(LegacyVectorizer, CountsNgramsWithSublinearWeights) {
  category::Vectorizer v;
  v.vocabulary = {{"hello", 0}, {"world", 1}, {"hello world", 2}, {"a", 3}};
  v.idf = {1, 1, 1, 2, 7};
  v.ngram_range = {1, 2};
  v.Prepare();
  // "Hello, world!" gives hello, world and the bigram "hello world", each counted once with idf 1,
  // so after L2 normalisation each weight is 1 / √3.
  const double third = 1 / std::sqrt(3.0);
  using Entries = std::vector<std::pair<int64_t, double>>;
  // Entries here come back in ascending column order.
  EXPECT_EQ(v.Transform("Hello, world!"), (Entries{{0, third}, {1, third}, {2, third}}));

  // Turning sublinear_tf on after Prepare still takes effect on the next Transform.
  v.sublinear_tf = true;
  const double a = (1 + std::log(3.0)) * 2;  // seen three times, idf 2
  const double len = std::sqrt(a * a + 1);
  // The tokens are a, a, a and world, and no bigram is in the vocabulary. So a gets (1 + ln 3) × 2
  // and world gets 1 + ln 1 = 1, both divided by √(a² + 1).
  auto got = v.Transform("a A a world");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 1);
  EXPECT_DOUBLE_EQ(got[0].second, 1 / len);
  EXPECT_EQ(got[1].first, 3);
  EXPECT_DOUBLE_EQ(got[1].second, a / len);
  // Text with no vocabulary word gives no entries at all.
  EXPECT_TRUE(v.Transform("").empty());
  EXPECT_TRUE(v.Transform("\xff\xfe \0 ??").empty());
}

// Tokens are lower-cased runs of letters, digits and underscores; the apostrophe, hyphen and
// spaces split them. The expected list also fixes how the input's non-ASCII letters fold or end a
// run.
TEST(LegacyTokenize, LowerCasesAndKeepsWordRuns) {
  auto tokens = category::tokenize("Don't  x_1 \xE2\x84\xAA" "elvin-\xC4\xB0stanbul caf\xC3\xA9");
  EXPECT_EQ(tokens, (std::vector<std::string>{"don", "t", "x_1", "kelvin", "istanbul", "caf"}));
  // N-grams join consecutive tokens with one space.
  EXPECT_EQ(category::generateNgrams(tokens, 2).front(), "don t");
  // Six tokens give 6 − 3 + 1 = 4 trigrams; asking for 7, more than there are tokens, gives none.
  EXPECT_EQ(category::generateNgrams(tokens, 3).size(), 4u);
  EXPECT_TRUE(category::generateNgrams(tokens, 7).empty());
}

TEST(LegacyBackend, LabelsPassUnchanged) {
  // No router_3m.ftz is written, so only the legacy backend loads.
  CleanEnv env;
  TempDir dir;
  writeLegacy(dir.path(), legacyModel(), legacyVectorizer());
  category::Classifier c;
  ASSERT_TRUE(c.Load(dir.path().string()));
  auto p = c.Predict("def hello");
  EXPECT_EQ(p.label, "code");  // only fastText labels are normalised
  // "def hello" has two vocabulary words, each weighted 1 / √2 after normalisation. Code scores 5
  // / √2 and chat 1 / √2, and the softmax of the two gives the expected probabilities.
  const double code = std::exp(5 / std::sqrt(2.0)), chat = std::exp(1 / std::sqrt(2.0));
  EXPECT_NEAR(p.confidence, code / (code + chat), 1e-15);
  EXPECT_NEAR(p.probabilities.at("chat"), chat / (code + chat), 1e-15);
}

TEST(LegacyBackend, RefusesFilesThatDoNotFitTogether) {
  CleanEnv env;
  // Each case edits one field of an otherwise consistent pair. "short idf" also drops "def", so
  // the vocabulary still fits two idf entries and only the feature count disagrees.
  struct Case {
    const char* name;
    std::function<void(json&, json&)> edit;
    std::string want;
  } cases[] = {
      {"vocabulary column past idf", [](json&, json& v) { v["vocabulary"]["world"] = 3; },
       "vocabulary column 3 of \"world\" is past the 3 idf entries"},
      {"short coefficient row", [](json& m, json&) { m["coefficients"][1] = {1, 1}; },
       "coefficient row 1 has 2 of 3 weights"},
      {"missing coefficient row", [](json& m, json&) { m["coefficients"].erase(1); }, "1 coefficient rows for 2 classes"},
      {"too few intercepts", [](json& m, json&) { m["intercepts"] = {0}; }, "1 intercepts for 2 classes"},
      {"labels do not match", [](json& m, json&) { m["classes"] = {"a", "b", "c"}; }, "3 labels for 2 classes"},
      {"no classes", [](json& m, json&) { m["n_classes"] = 0; m["classes"] = json::array(); }, "no classes"},
      {"short idf", [](json&, json& v) { v["idf"] = {1, 1}; v["vocabulary"].erase("def"); }, "2 idf entries for 3 features"},
      {"one-entry n-gram range", [](json&, json& v) { v["ngram_range"] = {1}; },
       "\"ngram_range\" has fewer than two entries"},
  };
  // Each case gets a fresh directory, so no case's files reach another.
  for (const auto& c : cases) {
    TempDir dir;
    json m = legacyModel(), v = legacyVectorizer();
    c.edit(m, v);
    writeLegacy(dir.path(), m, v);
    category::Classifier cl;
    auto r = cl.Load(dir.path().string());
    ASSERT_FALSE(r.has_value()) << c.name;
    // The full message starts with the fastText reason for the absent model file, so only the
    // legacy part is matched.
    EXPECT_NE(r.error().message().find("legacy model load failed: model files do not fit together: " + c.want),
              std::string::npos)
        << c.name << ": " << r.error().message();
    // A failed Load leaves the classifier unloaded.
    EXPECT_FALSE(cl.IsLoaded());
  }
}

TEST(LegacyBackend, ReadAndDecodeFailuresNameTheStep) {
  CleanEnv env;
  TempDir dir;
  category::Classifier c;
  // An empty directory fails both backends. The message gives the fastText reason first and the
  // legacy one after a semicolon.
  auto r = c.Load(dir.path().string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            fmt::format("no category classifier backend available: fasttext model not found at {0}/router_3m.ftz; "
                        "legacy model load failed: failed to read model file: open {0}/model_weights.json: No such "
                        "file or directory",
                        dir.path().string()));
  WriteFile(dir / "model_weights.json", legacyModel().dump());
  // A truncated vectorizer file fails at parsing; the same Classifier object is loaded a second
  // time.
  WriteFile(dir / "vectorizer_data.json", R"({"vocabulary": {"a": 0}, "idf": [1)");
  r = c.Load(dir.path().string());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("legacy model load failed: failed to parse vectorizer: "), std::string::npos);
}

// Each case is fastText predict-prob output: label and probability tokens in pairs, with the
// __label__ prefix removed and labels lower-cased. "code" is renamed "coding", a pair whose
// probability is not a number is dropped, and a trailing unpaired token is ignored. A repeated
// chat label ends with 0.7, and on equal maxima the first label wins.
TEST(FastTextOutput, PairsLabelsAndPicksTheFirstBest) {
  struct Case {
    const char* output;
    std::string label;
    std::map<std::string, double> table;
  } cases[] = {
      {"__label__code 0.81 __label__chat 0.12\n", "coding", {{"coding", 0.81}, {"chat", 0.12}}},
      {"__label__math 0.5 __label__chat 0.5", "math", {{"math", 0.5}, {"chat", 0.5}}},
      {"__label__Chat 0.2 __label__analysis x __label__chat 0.7 extra", "chat", {{"chat", 0.7}}},
      {"  __label__ 0.9\n__label__general 1e-05\n", "general", {{"", 0.9}, {"general", 1e-05}}},
  };
  for (const auto& c : cases) {
    auto p = category::parseFastTextOutput(c.output);
    if (c.label == "general") {
      // An empty best label is no answer, even with a higher probability.
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().message(), "no valid predictions parsed from fasttext output");
      continue;
    }
    ASSERT_TRUE(p.has_value()) << c.output;
    EXPECT_EQ(p->label, c.label) << c.output;
    EXPECT_EQ(p->probabilities, c.table) << c.output;
    EXPECT_EQ(p->confidence, c.table.at(c.label)) << c.output;
  }
  // A lone token is not label output; the message quotes it with surrounding whitespace trimmed,
  // and a control byte is written as an escape.
  auto single = category::parseFastTextOutput(" oops\t\n");
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().message(), "unexpected fasttext output: \"oops\"");
  EXPECT_EQ(category::parseFastTextOutput("a\x01").error().message(), "unexpected fasttext output: \"a\\x01\"");
  // When no pair has a numeric probability, there is nothing to answer with.
  EXPECT_FALSE(category::parseFastTextOutput("__label__chat x __label__math y").has_value());
  // The prefix matches in any case and surrounding spaces are trimmed; "__label_" is one
  // underscore short, so it stays as it is.
  EXPECT_EQ(category::normalizeCategoryLabel(" __LABEL__Code "), "coding");
  EXPECT_EQ(category::normalizeCategoryLabel("__label_"), "__label_");
}

// The program named by VELNORA_FASTTEXT_BIN, standing in for fastText.
class FastTextProgram : public ::testing::Test {
 protected:
  // The model file only has to exist. The legacy files let every failed program run fall back to
  // "code".
  void SetUp() override {
    WriteFile(dir_ / "router_3m.ftz", "not read: the program gets the path");
    writeLegacy(dir_.path(), legacyModel(), legacyVectorizer());
  }
  category::Prediction predictWith(const std::string& body, std::string_view prompt) {
    auto program = testsupport::WriteScript(dir_.path(), "fasttext-standin", body);
    ScopedEnv ftz("VELNORA_CATEGORY_MODEL_FTZ", std::nullopt);
    // The value is padded with spaces, so the path must be trimmed before use for Load to succeed.
    ScopedEnv bin("VELNORA_FASTTEXT_BIN", " " + program.string() + " ");
    category::Classifier c;
    EXPECT_TRUE(c.Load(dir_.path().string()));
    // A new Classifier is loaded for each script, so no state carries between cases.
    return c.Predict(prompt);
  }
  TempDir dir_;
};

TEST_F(FastTextProgram, AnswersFromItsOutputOrFallsBack) {
  // Any unusable output, including valid text after a non-zero exit, makes the prediction fall
  // back to the legacy answer "code" for "def hello". This fallback happens at prediction time,
  // because Load has already succeeded.
  struct Case {
    const char* name;
    std::string body;
    std::string label;
  } cases[] = {
      {"pairs", "echo '__label__code 0.81 __label__chat 0.12'", "coding"},
      {"equal maxima", "echo '__label__math 0.5 __label__chat 0.5'", "math"},
      {"single field", "echo 'garbage'", "code"},
      {"unparsable probabilities", "echo '__label__math x __label__chat y'", "code"},
      {"non-zero exit", "echo '__label__math 0.9'; exit 3", "code"},
      {"no output", "exit 0", "code"},
  };
  for (const auto& c : cases) EXPECT_EQ(predictWith(c.body, "def hello").label, c.label) << c.name;
}

TEST_F(FastTextProgram, GetsOneLineAndTheFourArguments) {
  const auto seen = dir_ / "seen";
  // The script records its arguments and standard input, then answers chat.
  auto p = predictWith(fmt::format("echo \"$@\" > {0}.args; cat > {0}.stdin; echo '__label__chat 0.9'", seen.string()),
                       "line one\r\nline two\nthree");
  EXPECT_EQ(p.label, "chat");
  // Each \r and \n of the prompt becomes one space, so "\r\n" turns into two, and a single newline
  // ends the line handed over.
  EXPECT_EQ(testsupport::ReadFile(seen.string() + ".stdin"), "line one  line two three\n");
  // The program is asked for predict-prob on the model path, reading text from standard input
  // ("-") and returning 6 labels.
  EXPECT_EQ(testsupport::ReadFile(seen.string() + ".args"),
            fmt::format("predict-prob {}/router_3m.ftz - 6\n", dir_.path().string()));
}

TEST_F(FastTextProgram, HangingProgramIsKilledAtTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  // The script would sleep 60 seconds, so getting the legacy answer in under 50 shows the run is
  // stopped at a limit below that.
  EXPECT_EQ(predictWith("sleep 60; echo '__label__chat 0.9'", "def").label, "code");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
}

// When the configured program path does not exist, the fasttext script beside the model is not
// used in its place. Load still succeeds on the legacy files and logs why fastText is off.
TEST(FastTextConfig, MissingProgramLeavesFastTextUnavailable) {
  TempDir dir;
  WriteFile(dir / "router_3m.ftz", "x");
  testsupport::WriteScript(dir.path(), "fasttext", "echo '__label__chat 0.9'");
  writeLegacy(dir.path(), legacyModel(), legacyVectorizer());
  ScopedEnv ftz("VELNORA_CATEGORY_MODEL_FTZ", std::nullopt);
  ScopedEnv bin("VELNORA_FASTTEXT_BIN", (dir / "missing").string());
  mltest::InfoCapture log;
  category::Classifier c;
  ASSERT_TRUE(c.Load(dir.path().string()));
  EXPECT_NE(log.Text().find(fmt::format(
                "[CATEGORY-ML] fasttext unavailable, falling back to legacy backend: fasttext binary not found at {}",
                (dir / "missing").string())),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(c.Predict("def").label, "code");
}

// Damaged model files fail the fastText backend at load; the process goes on
// and the legacy backend answers.
TEST(FastTextModelFile, CorruptFilesFailTheBackendOnly) {
  CleanEnv env;
  // The shipped model's bytes are the base for damage. The size check keeps the later stride,
  // good.size() / 60, at 16 or more.
  const std::string good = testsupport::ReadFile(shippedDir() / "router_3m.ftz");
  ASSERT_GT(good.size(), 1000u);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""}, {"text", "hello, I am not a model"}, {"magic only", good.substr(0, 8)},
      {"header only", good.substr(0, 60)}, {"half", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
  };
  // Damage the header and dictionary sizes byte by byte, then bytes all through the file.
  std::vector<size_t> positions;
  for (size_t i = 0; i < 200; i += 3) positions.push_back(i);
  // Past the first 200 bytes, about 60 positions are spread evenly through the rest of the file.
  for (size_t i = 200; i < good.size(); i += good.size() / 60) positions.push_back(i);
  for (size_t i : positions) {
    std::string bad = good;
    // XOR with 0x5a always changes the byte.
    bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    cases.emplace_back(fmt::format("byte {} changed", i), bad);
  }
  for (const auto& [name, bytes] : cases) {
    TempDir dir;
    WriteFile(dir / "router_3m.ftz", bytes);
    writeLegacy(dir.path(), legacyModel(), legacyVectorizer());
    mltest::InfoCapture log;
    category::Classifier c;
    // Load must succeed whatever the damage, since the legacy files are present.
    ASSERT_TRUE(c.Load(dir.path().string())) << name;
    auto p = c.Predict("def hello world");
    EXPECT_FALSE(p.label.empty()) << name;
    // Some damaged bytes may still leave a loadable model. Only when fastText did not announce
    // itself must the fallback reason and the legacy answer appear.
    if (log.Text().find("[CATEGORY-ML] backend=fasttext") == std::string::npos) {
      EXPECT_NE(log.Text().find("fasttext unavailable, falling back to legacy backend: fasttext model could not be "
                                "loaded: "),
                std::string::npos)
          << name << ": " << log.Text();
      EXPECT_EQ(p.label, "code") << name;
    }
  }
  // A missing path fails before any reading, with its own message.
  auto direct = category::FastTextModel::Load("/nonexistent/router_3m.ftz");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message(), "fasttext model could not be loaded: /nonexistent/router_3m.ftz is not a file");
}

TEST(ShippedClassifier, LoadsOnceWithItsLogLines) {
  CleanEnv env;
  mltest::InfoCapture log;
  // The nonexistent first directory is passed over and the shipped one loads.
  category::ResetClassifierForTesting({"/nonexistent", shippedDir().string()});
  auto c = category::GetClassifier();
  ASSERT_TRUE(c.has_value()) << c.error().message();
  auto legacy = category::LegacyModel::FromFiles(shippedDir().string());
  ASSERT_TRUE(legacy.has_value());
  const std::string text = log.Text();
  // With VELNORA_FASTTEXT_BIN unset, fastText runs in process. The legacy model loads as well and
  // reports its 5 classes and its feature count.
  EXPECT_NE(text.find(fmt::format("[CATEGORY-ML] backend=fasttext binary=in-process model={}/router_3m.ftz",
                                  shippedDir().string())),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(fmt::format("[CATEGORY-ML] legacy backend available (classes=5, features={})",
                                  legacy->n_features())),
            std::string::npos)
      << text;
  // A second call gives back a classifier equal to the first.
  EXPECT_EQ(*category::GetClassifier(), *c);

  // With no paths the load fails naming no backend. After that the failure is kept, and calls only
  // report "classifier not loaded".
  category::ResetClassifierForTesting({});
  auto first = category::GetClassifier();
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().message().starts_with("no category classifier backend available"));
  EXPECT_EQ(category::GetClassifier().error().message(), "classifier not loaded");
}

TEST(ShippedClassifier, MeetsTheHeldOutFloors) {
  CleanEnv env;
  category::Classifier c;
  ASSERT_TRUE(c.Load(shippedDir().string()));
  auto legacy = category::LegacyModel::FromFiles(shippedDir().string());
  ASSERT_TRUE(legacy.has_value());
  const auto heldout = mltest::ReadHeldout();
  ASSERT_GE(heldout.size(), 100u);
  // Booleans add as 0 or 1, so these count correct labels.
  int shipped = 0, legacyOnly = 0;
  for (const auto& h : heldout) {
    shipped += c.Predict(h.prompt).label == h.category;
    legacyOnly += legacy->Predict(h.prompt).label == h.category;
  }
  const double n = static_cast<double>(heldout.size());
  // Both accuracies are recorded as test properties before the floors are checked, so they are
  // reported even when a floor fails.
  RecordProperty("shipped_accuracy", std::to_string(shipped / n));
  RecordProperty("legacy_accuracy", std::to_string(legacyOnly / n));
  EXPECT_GE(shipped / n, 0.80);
  EXPECT_GE(legacyOnly / n, 0.75);
}

// The legacy model must give every class the trainer gave, each probability within 1e-9.
TEST(ShippedClassifier, LegacyReproducesTheTrainersProbabilities) {
  auto legacy = category::LegacyModel::FromFiles(shippedDir().string());
  ASSERT_TRUE(legacy.has_value()) << legacy.error().message();
  std::ifstream in(mltest::ModelsDir() / "training" / "fixtures" / "legacy_probabilities.json");
  const json fixture = json::parse(in);
  ASSERT_FALSE(fixture.empty());
  for (const auto& row : fixture) {
    const auto p = legacy->Predict(row["prompt"].get<std::string>());
    ASSERT_EQ(p.probabilities.size(), row["probabilities"].size());
    for (const auto& [label, prob] : row["probabilities"].items()) {
      EXPECT_NEAR(p.probabilities.at(label), prob.get<double>(), 1e-9) << row["prompt"];
    }
  }
}

TEST(ShippedClassifier, InProcessAnswersAsTheProgramWould) {
  // scripts/setup.sh installs the program: without it this check would never run.
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/fasttext")) << "the fasttext program is not installed";
  ScopedEnv ftz("VELNORA_CATEGORY_MODEL_FTZ", std::nullopt);
  // This classifier is loaded before the program variable is set, so it uses the in-process
  // backend; the second one is loaded after.
  category::Classifier inProcess;
  ASSERT_TRUE(inProcess.Load(shippedDir().string()));
  ScopedEnv bin("VELNORA_FASTTEXT_BIN", "/usr/bin/fasttext");
  category::Classifier program;
  ASSERT_TRUE(program.Load(shippedDir().string()));
  const auto heldout = mltest::ReadHeldout();
  // Every 13th held-out prompt is compared, and labels and whole probability tables must match
  // exactly.
  for (size_t i = 0; i < heldout.size(); i += 13) {
    const auto a = inProcess.Predict(heldout[i].prompt), b = program.Predict(heldout[i].prompt);
    EXPECT_EQ(a.label, b.label) << heldout[i].prompt;
    EXPECT_EQ(a.probabilities, b.probabilities) << heldout[i].prompt;
  }
}

TEST(ShippedClassifier, ConcurrentPredictionsGetTheAnswersOfOne) {
  CleanEnv env;
  category::Classifier c;
  ASSERT_TRUE(c.Load(shippedDir().string()));
  const auto heldout = mltest::ReadHeldout();
  std::vector<category::Prediction> want;
  // Answers from this single thread come first and serve as the reference.
  for (const auto& h : heldout) want.push_back(c.Predict(h.prompt));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 3; ++round) {
        // Thread t starts at prompt t, so over three rounds the eight threads overlap on most
        // prompts.
        for (size_t i = t % heldout.size(); i < heldout.size(); ++i) {
          auto p = c.Predict(heldout[i].prompt);
          if (p.label != want[i].label || p.probabilities != want[i].probabilities) ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(ShippedClassifier, BadPromptsStillGetAnAnswer) {
  CleanEnv env;
  category::Classifier c;
  ASSERT_TRUE(c.Load(shippedDir().string()));
  // 10 << 20 is 10,485,760 bytes. This prompt is one long word; the next is many short lines
  // reaching at least that size.
  const std::string big(10 << 20, 'a');
  std::string bigWords;
  while (bigWords.size() < (10u << 20)) bigWords += "write a function that sorts\n";
  // The prompts are empty text, odd bytes, seven bytes with embedded NULs kept by the length
  // constructor, line breaks only, and the two large texts.
  for (const std::string& prompt : {std::string(), std::string("\xff\xfe\xc3"), std::string("a\0b\0def", 7),
                                    std::string("\n\r\n"), big, bigWords}) {
    auto p = c.Predict(prompt);
    EXPECT_FALSE(p.label.empty()) << prompt.size();
    EXPECT_GT(p.confidence, 0) << prompt.size();
  }
}

}  // namespace
