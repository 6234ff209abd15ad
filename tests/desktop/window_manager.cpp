/*
 * Asks a window to close as a window manager would, by sending a WM_PROTOCOLS client message that
 * carries WM_DELETE_WINDOW, and returns false only when the display cannot be opened.
 */
#include "window_manager.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace shelltest {

bool AskWindowToClose(const std::string& display, const std::string& window) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // The id is read as decimal, the form xdotool prints.
  event.xclient.window = static_cast<Window>(std::strtoul(window.c_str(), nullptr, 10));
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
  XFlush(x);
  XCloseDisplay(x);
  return true;
}

}  // namespace shelltest
