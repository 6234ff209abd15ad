#include <libayatana-appindicator/app-indicator.h>

#include "platform/paths.h"
#include "text_format.h"
#include "window.h"

namespace velnora {

void CreateTrayIcon(const AppContext& context, const std::filesystem::path& per_user_dir) {
  // Indicators travel over the session bus; without one there is no tray to show in.
  if (!platform::Getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  // An indicator takes its image from a file: the embedded icon is written out once per start.
  std::filesystem::path file = per_user_dir / "tray-icon.png";
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(context.icon_rgba.data()),
                                             GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSide, kWindowIconSide,
                                             kWindowIconSide * 4, nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr);
  g_object_unref(icon);
  if (!saved) {
    Err("[Shell] No tray icon: " + std::string(error ? error->message : "cannot write the image"));
    if (error) g_error_free(error);
    return;
  }
  AppIndicator* indicator = app_indicator_new(std::string(context.tray.id).c_str(), file.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // Indicators have no tooltip; the title is what a tray host shows on hover.
  app_indicator_set_title(indicator, std::string(context.tray.tooltip).c_str());
  // Hosts show an indicator only with a menu; it stays empty, so a click does nothing.
  app_indicator_set_menu(indicator, GTK_MENU(gtk_menu_new()));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace velnora
