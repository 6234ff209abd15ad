#pragma once
// The fixed description of the desktop program that its start-up builds the
// window from: identity, window, tray, development address and the embedded
// console. Constant data only, referred to in place.

#include <span>
#include <string_view>

#include "console_files.h"

namespace velnora {

struct WindowSettings {
  std::string_view label;
  std::string_view title;
  std::string_view start_page;  // a path inside the embedded console
  int width;
  int height;
  bool resizable;
  bool centered;
};

struct TraySettings {
  std::string_view id;
  std::string_view tooltip;  // indicators show it as their title
};

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  WindowSettings window;
  TraySettings tray;
  // A development build loads the console from here instead of the table; empty otherwise.
  std::string_view dev_address;
  std::span<const ConsoleFile> console_files;
  std::string_view icon_rgba;
  std::string_view bridge_source;
};

AppContext build_app_context();

}  // namespace velnora
