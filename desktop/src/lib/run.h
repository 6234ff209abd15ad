#pragma once

namespace velnora {

// Builds the window shell, runs its event loop and returns when the program
// ends; fatal start-up failures end the process with exit code 101.
void run();

}  // namespace velnora
