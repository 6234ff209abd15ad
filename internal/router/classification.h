#pragma once
// The router's public prompt classification, and the one-operation interface
// through which the HTTP layer asks a router for it.

#include <string>
#include <vector>

namespace router {

struct CategoryComplexityResult {
  std::string Category;  // legacy category ("code_generation", "chat", "analysis", "general", ...)
  double Complexity = 0;  // in [0, 1]
  double CategoryConfidence = 0;
  double ComplexityConfidence = 0;
  bool UsedV3 = false;              // the tiered classifier produced the answer
  std::string V3Category;           // empty unless UsedV3
  std::string V3Label;              // empty unless UsedV3
  std::vector<std::string> V3Trace;  // empty unless UsedV3
};

// A router that can classify a prompt; the HTTP layer tests a Router for it.
class CategoryComplexityDetector {
 public:
  virtual ~CategoryComplexityDetector() = default;
  virtual CategoryComplexityResult DetectCategoryComplexity(const std::string& prompt) const = 0;
};

}  // namespace router
