#include "run.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "app_context.h"
#include "run_event.h"
#include "setup_shell.h"
#include "text_format.h"
#include "window.h"

namespace velnora {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  Err(message);
  std::exit(101);
}

void* contextThread(void* out) {
  // The thread's kernel name holds at most 15 characters.
  pthread_setname_np(pthread_self(), "generated shell");
  try {
    static_cast<std::optional<AppContext>*>(out)->emplace(build_app_context());
  } catch (...) {
    fatal("the generated Shell `Context` panicked during creation");
  }
  return nullptr;
}

AppContext contextOnItsOwnThread() {
  std::optional<AppContext> context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, contextThread, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + ErrnoText(rc));
  pthread_join(thread, nullptr);
  return *context;
}

struct Shell {
  AppContext context;
  ShellFolders folders;
  GtkWidget* window = nullptr;
  bool closing = false;
};

// Closing the window, SIGTERM, SIGINT and SIGHUP all end the program the same
// way: exit requested, then the event loop ends.
void requestExit(Shell* shell) {
  if (shell->closing) return;
  shell->closing = true;
  // The stop below blocks this thread for up to 15 s: the window goes first, so
  // that it never stays on screen without drawing.
  if (shell->window) {
    gtk_widget_hide(shell->window);
    gdk_display_flush(gdk_display_get_default());
  }
  handle_run_event(RunEvent::kExitRequested);
  gtk_main_quit();
}

// A lost display (logging out, a display server crash, a dropped forwarded
// display) ends the toolkit's connection for good, and Xlib ends the process
// should this handler return: the backend is stopped first, then the program
// ends with the toolkit's own exit code.
int onDisplayLost(Display*) {
  Err("[Shell] Lost the connection to the display");
  handle_run_event(RunEvent::kExit);
  _exit(1);
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  requestExit(static_cast<Shell*>(data));
  return FALSE;
}

gboolean onSignal(gpointer data) {
  requestExit(static_cast<Shell*>(data));
  return G_SOURCE_CONTINUE;
}

// The setup hook: runs once when the event loop starts; the window is shown
// after it, so it never appears frozen during the waits.
gboolean onLoopStart(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  setup_shell(shell->folders);
  if (!shell->closing) {
    ShowMainWindow(shell->window, shell->context);
    CreateTrayIcon(shell->context, shell->folders.per_user_dir);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void run() {
  static Shell shell;
  // Installed first, so a SIGTERM during start-up still stops the backend.
  g_unix_signal_add(SIGTERM, onSignal, &shell);
  g_unix_signal_add(SIGINT, onSignal, &shell);
  g_unix_signal_add(SIGHUP, onSignal, &shell);

  shell.context = contextOnItsOwnThread();
  g_set_prgname(std::string(shell.context.identifier).c_str());
  g_set_application_name(std::string(shell.context.product_name).c_str());
  gdk_set_program_class(std::string(shell.context.product_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while building shell application: cannot open display");
  // Replaces the toolkit's handler, which would end the process at once.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(onDisplayLost);
  if (!FindShellFolders(shell.folders)) fatal("failed to get resource dir");

  shell.window = CreateMainWindow(shell.context, shell.folders.per_user_dir);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(onDelete), &shell);
  g_idle_add_full(G_PRIORITY_HIGH, onLoopStart, &shell, nullptr);
  gtk_main();
  handle_run_event(RunEvent::kExit);
}

}  // namespace velnora
