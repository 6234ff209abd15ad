/*
 * Builds the shell's one web-view window and decides where its pages may go. CreateMainWindow
 * allocates a WindowState that every callback shares as user data. It then sets up a web context
 * serving the velnora scheme through AnswerPageRequest, a content manager that injects the bridge
 * script and receives open messages, and the view, which it stores on the window under
 * "velnora-view". ShowMainWindow must be called after it: it reads that view back, loads the start
 * page and shows the window. Navigations and open requests are filtered through IsConsolePage and
 * ShouldOpenExternally.
 */
#include "window.h"

#include <webkit2/webkit2.h>

#include <string>

#include "bridge.h"
#include "page_request.h"
#include "platform/key_protection.h"
#include "platform/paths.h"
#include "text_format.h"

namespace velnora {
namespace {

// Shared by the scheme handler, the open-message handler and the policy handler. view stays null
// until CreateMainWindow creates the view, which happens after the context and content manager
// already hold a pointer to this state.
struct WindowState {
  const AppContext* context;
  std::filesystem::path per_user_dir;
  WebKitWebView* view = nullptr;
};

// Empty when the view has no page yet, so callers can tell that case apart.
std::string pageUri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

void openOutside(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    Err("[Shell] Could not open " + Quoted(url) + ": " + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  }
}

void answerSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is treated as empty. AnswerPageRequest decides the status, body, content type
  // and caching, and its log lines go to standard error.
  PageReply reply = AnswerPageRequest(path ? path : "", state->per_user_dir, [](const std::string& l) { Err(l); });
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  // Only replies marked no_store carry a Cache-Control header; the others leave caching to the
  // view.
  if (reply.no_store) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These are this function's own references, released once the response has been handed to the
  // request.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void onOpenMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages that are not strings are dropped silently. A string is opened only when
  // ShouldOpenExternally accepts it for the page currently shown; otherwise the refusal is logged.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string url = text ? text : "";
  g_free(text);
  if (ShouldOpenExternally(url, pageUri(state->view), state->context->dev_address)) {
    openOutside(url);
  } else {
    Err("[Shell] Refused to open " + Quoted(url));
  }
}

// The window never leaves the console: other addresses go to the system browser
// (http and https only), and no second window opens.
gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Other decisions, such as responses, get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  std::string target = webkit_uri_request_get_uri(request);
  // Only a plain navigation to a console page proceeds. A new-window request is always ignored in
  // the view, even for a console address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsConsolePage(target, state->context->dev_address)) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  std::string shown = pageUri(view);
  // Before any page is loaded, the console origin is used as the requesting page.
  if (ShouldOpenExternally(target, shown.empty() ? std::string(kConsoleOrigin) : shown, state->context->dev_address)) {
    openOutside(target);
  }
  return TRUE;
}

WebKitWebContext* createWebContext(WindowState* state) {
  // The page's storage (its keys survive restarts) lives in the owner-only per-user folder.
  std::filesystem::path storage = state->per_user_dir / "webview";
  (void)platform::CreateUserOnlyDirs(storage / "data");
  (void)platform::CreateUserOnlyDirs(storage / "cache");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (storage / "data").c_str(), "base-cache-directory", (storage / "cache").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The scheme handler gets the shared state, which is never freed, so no destroy function is
  // given.
  webkit_web_context_register_uri_scheme(web, "velnora", answerSchemeRequest, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Pages under velnora count as a secure origin, and cross-origin requests to the scheme are
  // allowed under CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, "velnora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velnora");
  return web;
}

WebKitUserContentManager* createContentManager(WindowState* state) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto cloud = platform::Getenv("MARVETIDE_CLOUD_API_BASE");
  // When MARVETIDE_CLOUD_API_BASE is unset, the script is built with an empty base.
  std::string script = BridgeScript(cloud.value_or(""));
  // Only the console's own pages get the global object.
  std::string consolePattern = std::string(kConsoleOrigin) + "/*";
  std::string devPattern = OriginOf(state->context->dev_address) + "/*";
  // The list ends at the first null. Without a development address only the console pattern is
  // allowed, and devPattern, built from an empty address, is never used.
  const char* allow[] = {consolePattern.c_str(), state->context->dev_address.empty() ? nullptr : devPattern.c_str(),
                         nullptr};
  // Injected into top frames only, before the page's own scripts run.
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);
  std::string signal = "script-message-received::" + std::string(kBridgeHandlerName);
  // The signal detail carries the handler name, so only messages posted to kBridgeHandlerName
  // reach onOpenMessage.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(onOpenMessage), state);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kBridgeHandlerName).c_str());
  return content;
}

GdkPixbuf* iconPixbuf(const AppContext& context) {
  // The pixbuf wraps icon_rgba without copying (no destroy function), as 8-bit RGBA rows of
  // kWindowIconSide * 4 bytes, so the context's pixel data must outlive it.
  return gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(context.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE,
                                  8, kWindowIconSide, kWindowIconSide, kWindowIconSide * 4, nullptr, nullptr);
}

}  // namespace

GtkWidget* CreateMainWindow(const AppContext& context, const std::filesystem::path& per_user_dir) {
  auto* state = new WindowState{&context, per_user_dir};  // lives as long as the program
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, std::string(context.window.label).c_str());
  gtk_window_set_title(GTK_WINDOW(window), std::string(context.window.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  gtk_window_set_resizable(GTK_WINDOW(window), context.window.resizable);
  if (context.window.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = iconPixbuf(context);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  WebKitWebContext* web = createWebContext(state);
  WebKitUserContentManager* content = createContentManager(state);
  state->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  // The view holds the content manager, so the local reference is released.
  g_object_unref(content);
  g_signal_connect(state->view, "decide-policy", G_CALLBACK(onDecidePolicy), state);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
  // ShowMainWindow finds the view through this key, so the two keys must match.
  g_object_set_data(G_OBJECT(window), "velnora-view", state->view);
  return window;
}

void ShowMainWindow(GtkWidget* window, const AppContext& context) {
  auto* view = WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(window), "velnora-view"));
  // A set development address wins; otherwise the start page is joined to kConsoleOrigin with a
  // slash.
  std::string start = context.dev_address.empty()
                          ? std::string(kConsoleOrigin) + "/" + std::string(context.window.start_page)
                          : std::string(context.dev_address);
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
}

}  // namespace velnora
