#pragma once
// The shell's start-up preparation, run once when its event loop starts and
// before the window is shown: end a backend left over from an earlier run,
// prepare the per-user folder, copy the packaged configuration and reference
// database where they are missing, write the folder report, find the backend
// and have the launcher start it, then give it 3 s to come up.

#include <filesystem>

namespace velnora {

struct ShellFolders {
  std::filesystem::path resource_dir;  // where the packaged files are: the program folder, _up_ inside it
  std::filesystem::path program_dir;   // the folder of the running executable
  std::filesystem::path per_user_dir;
};

// The folders of the running program: the executable's own folder serves as
// both, as an installed program has it. Fails only when the executable's path
// cannot be read ("failed to get resource dir").
bool FindShellFolders(ShellFolders& folders);

// The platform's name for this machine's backend build ("x86_64-unknown-linux-gnu").
const char* TargetTriple();

void setup_shell(const ShellFolders& folders);

}  // namespace velnora
