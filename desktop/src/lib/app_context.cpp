#include "app_context.h"

namespace velnora {

#ifndef VELNORA_DEV_ADDRESS
#define VELNORA_DEV_ADDRESS ""
#endif

AppContext build_app_context() {
  return AppContext{
      .product_name = "velnora",
      .version = "1.0.0",
      .identifier = "com.velnora.desktop",
      .description = "velnora - AI Model Router",
      .window = {.label = "main",
                 .title = "velnora",
                 .start_page = "index.html",
                 .width = 1280,
                 .height = 800,
                 .resizable = true,
                 .centered = false},
      .tray = {.id = "main", .tooltip = "Velnora - Marvetide"},
      .dev_address = VELNORA_DEV_ADDRESS,
      .console_files = ConsoleFiles(),
      .icon_rgba = WindowIconRgba(),
      .bridge_source = BridgeScriptSource(),
  };
}

}  // namespace velnora
