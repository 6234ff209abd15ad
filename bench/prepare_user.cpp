// Prepares a per-user folder for the chat load run (bench/load_chat.sh): one
// user with a Google key and default preferences. Prints the router API key.
//   prepare_user <LOCALAPPDATA folder> <data key>

#include <cstdio>
#include <exception>

#include "support/user_folder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: prepare_user <LOCALAPPDATA folder> <data key>\n");
    return 2;
  }
  try {
    testsupport::UserSetup setup;
    setup.username = "bench-user";
    setup.providerKeys = {{"google", "bench-google-key"}};
    std::printf("%s\n", testsupport::PrepareUserFolder(argv[1], argv[2], setup).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
