#pragma once
// The shell's one window: a web view that shows the console from the embedded
// table under the "velnora" scheme (or the development server in a development
// build), with the bridge script in the console's pages, the "open" message
// handler, and navigation kept inside the console.

#include <gtk/gtk.h>

#include <filesystem>

#include "app_context.h"

namespace velnora {

// Creates the window (not yet shown). Its storage goes below `per_user_dir`.
GtkWidget* CreateMainWindow(const AppContext& context, const std::filesystem::path& per_user_dir);

// Shows the window and loads the console's start page.
void ShowMainWindow(GtkWidget* window, const AppContext& context);

// The tray icon, when a session bus is there to carry it.
void CreateTrayIcon(const AppContext& context, const std::filesystem::path& per_user_dir);

}  // namespace velnora
