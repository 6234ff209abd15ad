#pragma once
// Running an outside program (the ollama tool, the fastText classifier) with
// its arguments as separate words and no shell in between, so nothing in an
// argument can change what runs. The child gets its own process group: on a
// time limit or a cancelled context the whole group is killed, grandchildren
// included, and the child is always reaped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace platform {

enum class OutputMode {
  kCombined,  // standard output and standard error read into one text, in arrival order
  kSeparate,  // each read into its own text
  kDiscard,   // both go to the null device
};

struct ProcessOptions {
  OutputMode output = OutputMode::kCombined;
  // Written to the child's standard input, which is then closed; with nothing
  // given the child reads the null device.
  std::optional<std::string> input;
  // The child is killed when it runs longer (in addition to the context's own end).
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ProcessResult {
  int exit_code = -1;   // -1 when the child ended by a signal
  int term_signal = 0;  // the signal that ended it, 0 for a normal exit
  std::string output;   // kCombined: everything; kSeparate: standard output
  std::string error_output;  // kSeparate only: standard error
};

// The program's path: a name with a "/" is taken as it is; otherwise the
// first executable regular file of that name in the PATH folders.
// Fails with `exec: "name": executable file not found in $PATH`.
Result<std::string> LookPath(std::string_view name);

// Runs the program to its end and returns its outputs and exit status. A
// program that ran counts as a success here whatever its status: callers
// decide with ExitError. Failures: the program cannot be found or started;
// the context ended or the time limit passed ("context canceled" or "context
// deadline exceeded", coded), after the child's group was killed. The
// partial output read so far is then in `partial` when given.
Result<ProcessResult> RunProcess(const Context& ctx, std::string_view program, const std::vector<std::string>& args,
                                 const ProcessOptions& options = {}, ProcessResult* partial = nullptr);

// Children started by RunProcess since the program began, for tests and benchmarks.
uint64_t ProcessStartCount();

// "exit status N" or "signal: NAME" for a child that did not exit with 0; nothing otherwise.
std::optional<Error> ExitError(const ProcessResult& result);

}  // namespace platform
