#pragma once
// The benchmark table's evaluation columns and the keys they carry in the data
// files and in the benchmark rows handed to callers.

#include <array>
#include <string_view>
#include <utility>

namespace store {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kEvaluationColumns = {{
    {"aime", "aime"},
    {"aime_25", "aime_25"},
    {"artificial_analysis_coding_index", "coding_index"},
    {"artificial_analysis_intelligence_index", "intelligence_index"},
    {"artificial_analysis_math_index", "math_index"},
    {"gpqa", "gpqa"},
    {"hle", "hle"},
    {"ifbench", "ifbench"},
    {"lcr", "lcr"},
    {"livecodebench", "livecodebench"},
    {"math_500", "math_500"},
    {"mmlu_pro", "mmlu_pro"},
    {"scicode", "scicode"},
    {"tau2", "tau2"},
    {"terminalbench_hard", "terminalbench_hard"},
}};

}  // namespace store
