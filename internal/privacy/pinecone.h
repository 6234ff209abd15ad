#pragma once
// The three calls of the knowledge-base check against the hosted vector
// database. Private to the privacy package.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace privacy {

struct pineconeMatch {
  std::string ID;
  double Score = 0;
};

// The index's vector dimension ("dimension" of the statistics, 0 when missing).
platform::Result<int> pineconeGetIndexDimension(const platform::Context& ctx, std::string_view apiKey,
                                                std::string_view indexHost, std::chrono::milliseconds limit);

// The embedding of `text`; the dimension is sent only when above 0.
platform::Result<std::vector<double>> pineconeInferenceEmbed(const platform::Context& ctx, std::string_view apiKey,
                                                             std::string_view inferenceHost, std::string_view text,
                                                             int dimension, std::chrono::milliseconds limit);

// The `topK` nearest entries of the index; the namespace is sent only when non-empty.
platform::Result<std::vector<pineconeMatch>> pineconeQuery(const platform::Context& ctx, std::string_view apiKey,
                                                           std::string_view indexHost, int topK,
                                                           std::string_view ns, const std::vector<double>& vector,
                                                           std::chrono::milliseconds limit);

}  // namespace privacy
