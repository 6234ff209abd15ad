#pragma once
// What a window manager does when the user clicks a window's close button:
// a WM_DELETE_WINDOW message to the window's client. (xdotool's windowclose
// destroys the window instead, which the toolkit treats as a crash.)

#include <string>

namespace shelltest {

// Sends the message to `window` (decimal id) on `display`; false when the display cannot be opened.
bool AskWindowToClose(const std::string& display, const std::string& window);

}  // namespace shelltest
