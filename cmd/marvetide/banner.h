#pragma once
// backend-debug.log: three lines that tell, even before the loggers exist,
// that the process started, where and how.

#include <cstdio>
#include <string>
#include <vector>

namespace startup {

// Creates (or empties) backend-debug.log in the working directory and writes the
// banner to it and to standard output. Returns the open file, or nullptr when it
// cannot be created (then nothing is written anywhere).
std::FILE* writeBanner(const std::vector<std::string>& args);

}  // namespace startup
