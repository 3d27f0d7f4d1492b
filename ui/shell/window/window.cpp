/*
 * Builds the program's only window: a GTK toplevel holding one WebKit view that serves the
 * embedded page assets under the korvane scheme and lets page script call native commands.
 * create_main_window makes one WindowData and hands it as user data to the asset handler, the
 * navigation policy handler and the bridge handler, so all three share the same inputs, view and
 * token. A page call goes from the injected script, through bridge_message's origin and token
 * checks, to the command table with a reply closure. The closure serializes one answer envelope
 * and hands it to the main loop, where deliver_answer returns it to the script's promise.
 */
#include "ui/shell/window/window.h"

#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/utf8.h"
#include "server/platform/folders.h"
#include "ui/shell/app_identity.h"

namespace korvane::shell {
namespace {

constexpr std::string_view kTarget = "korvane_ui_lib";
constexpr const char* kScheme = "korvane";
// Uses the same scheme as kScheme, so is_own_page accepts the start page and decide_policy lets it
// load.
constexpr const char* kStartPage = "korvane://localhost/";
// The signal name connected in create_main_window spells "::korvane" out literally, so both must
// change together.
constexpr const char* kBridgeHandler = "korvane";

// One instance per window, never freed; every callback receives it as user data.
struct WindowData {
  WindowInputs inputs;
  WebKitWebView* view = nullptr;
  // Known only to the bridge script in the top frame of our own pages; a call without it is
  // refused.
  std::string token;
};

// Four 32-bit values from the device, each as eight zero-padded hex digits, give a 32-character
// token: a draw of 0x1a2b becomes "00001a2b". Being plain hex, it can sit in a JavaScript string
// literal without escaping.
std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", device());
  return token;
}

// window.korvaneDesktop.invoke(name, args) -> Promise: resolved with the command's value, rejected
// with its error value. Injected at document start into the top frame of korvane:// pages only.
std::string bridge_script(const std::string& token) {
  // Doubled braces are literal braces for fmt; only {handler} and {token} are substituted. An
  // ArrayBuffer or typed view goes out as a byte array under "bytes", anything else under "args"
  // (undefined becomes {}). The property is frozen and non-configurable, so later page code cannot
  // replace invoke.
  return fmt::format(R"JS((() => {{
  if (window !== window.top || location.protocol !== "korvane:" || window.korvaneDesktop) return;
  const handler = window.webkit.messageHandlers.{handler};
  const post = handler.postMessage.bind(handler);
  const token = "{token}";
  const invoke = async (name, args) => {{
    const view = args instanceof ArrayBuffer ? new Uint8Array(args)
      : ArrayBuffer.isView(args) ? new Uint8Array(args.buffer, args.byteOffset, args.byteLength) : null;
    const call = JSON.stringify(view ? {{ token, name: String(name), bytes: Array.from(view) }}
      : {{ token, name: String(name), args: args === undefined ? {{}} : args }});
    const answer = JSON.parse(await post(call));
    if ("error" in answer) throw answer.error;
    return answer.ok;
  }};
  Object.defineProperty(window, "korvaneDesktop", {{ value: Object.freeze({{ invoke }}), enumerable: false, writable: false, configurable: false }});
}})();)JS",
                     fmt::arg("handler", kBridgeHandler), fmt::arg("token", token));
}

// A null URI, or a string with no scheme part, counts as foreign.
bool is_own_page(const char* uri) {
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  return scheme && std::string_view(scheme) == kScheme;
}

// ----- page assets under korvane:// -----

void answer_asset(WebKitURISchemeRequest* request, gpointer user_data) {
  // A missing path, a failed unescape or an empty result all become "/", so such requests ask for
  // the root asset.
  auto* data = static_cast<WindowData*>(user_data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  char* unescaped = g_uri_unescape_string(raw ? raw : "/", nullptr);
  std::string path = unescaped ? unescaped : "/";
  g_free(unescaped);
  if (path.empty()) path = "/";

  auto asset = lookup_asset(*data->inputs.page, path);
  if (!asset) {
    log::get(kTarget)->warn("No page asset for {}", utf8_lossy(path));
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read before the move below, which empties asset->bytes.
  const gsize size = asset->bytes.size();
  // The bytes move into a heap string that the GBytes owns; its free function deletes it once the
  // last reference to the bytes is dropped.
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string type(asset->content_type);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The decoded size: the page shows download progress from it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only this function's references; the bytes are released through their free function when
  // nothing else holds them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ----- navigation: only our own pages run in the view -----

void launched_in_browser(GObject*, GAsyncResult* result, gpointer user_data) {
  // The copy made in open_in_browser arrives here and is freed on both outcomes.
  char* uri = static_cast<char*>(user_data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    log::get(kTarget)->warn("Could not open {} in the browser: {}", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  g_free(uri);
}

void open_in_browser(const char* uri) {
  // GIO's default handler for the scheme, started directly: no shell ever sees the address.
  log::get(kTarget)->info("Opening {} in the browser", utf8_lossy(uri));
  // Launches asynchronously; the duplicated URI outlives this call and is freed by
  // launched_in_browser.
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, launched_in_browser, g_strdup(uri));
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions get WebKit's default handling; every other kind is decided here and reports
  // TRUE.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  std::string_view s = scheme ? scheme : "";
  // Only http and https ever reach the browser; mailto, file and the rest are refused.
  bool web = s == "https" || s == "http";
  // Only what the user follows goes to the browser: a link or a new window. Frames and scripts that
  // load foreign addresses are refused quietly.
  bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                  webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (web && followed) {
    open_in_browser(uri);
  } else {
    log::get(kTarget)->info("Refused navigation to {}", utf8_lossy(uri ? uri : ""));
  }
  return TRUE;
}

// ----- the command bridge -----

// One pending page call; answered exactly once, always on the main thread.
struct PendingCall {
  // The reply and context references taken in bridge_message are released by the destructor once
  // the closure and any queued Answer are gone.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Atomic because a command may answer from any thread.
  std::atomic<bool> answered{false};
  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

struct Answer {
  std::shared_ptr<PendingCall> call;
  std::string text;
};

// Runs on the main loop, returns the envelope text as a JS string, and runs once because it
// removes its source.
gboolean deliver_answer(gpointer user_data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(user_data));
  JSCValue* value = jsc_value_new_string(answer->call->context, answer->text.c_str());
  webkit_script_message_reply_return_value(answer->call->reply, value);
  g_object_unref(value);
  return G_SOURCE_REMOVE;
}

CommandReply reply_for(std::shared_ptr<PendingCall> call) {
  return [call = std::move(call)](CommandResult result) {
    // The first caller sees false and answers; every later caller sees true.
    if (call->answered.exchange(true)) {
      log::get(kTarget)->warn("A page command answered twice; the second answer is dropped");
      return;
    }
    nlohmann::ordered_json envelope;
    if (result)
      envelope["ok"] = std::move(*result);
    else
      envelope["error"] = std::move(result.error());
    // Compact output; invalid UTF-8 inside strings is replaced rather than throwing.
    auto* answer = new Answer{call, envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    // Hands the Answer to the default main context; deliver_answer takes ownership and frees it.
    g_main_context_invoke(nullptr, deliver_answer, answer);
  };
}

// Every path answers through the closure, so returning TRUE is always correct.
gboolean bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer user_data) {
  auto* data = static_cast<WindowData*>(user_data);
  auto call = std::make_shared<PendingCall>(webkit_script_message_reply_ref(reply),
                                            JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto answer = reply_for(call);

  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // Parsing without exceptions gives a discarded value on bad JSON; a non-string message leaves
    // it null. Both fail is_object below and are refused.
    message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  const bool own_page = is_own_page(webkit_web_view_get_uri(data->view));
  if (!own_page || !message.is_object() || !message.contains("token") || message["token"] != data->token) {
    log::get(kTarget)->warn("Dropped a bridge call that did not come from the window's own page");
    answer(std::unexpected(nlohmann::json("The command bridge refused the call")));
    return TRUE;
  }
  if (!message.contains("name") || !message["name"].is_string()) {
    answer(std::unexpected(nlohmann::json("Invalid command call")));
    return TRUE;
  }
  // A missing "args" becomes an empty object, matching what the script sends for undefined.
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (message.contains("bytes")) {
    // A byte body: handed on as a binary value, for the commands to refuse or read.
    std::vector<uint8_t> body;
    // Elements that are not unsigned integers up to 255 are skipped: [1, 300, "a", 2] becomes [1,
    // 2]. The binary value replaces any "args".
    for (const auto& b : message["bytes"])
      if (b.is_number_unsigned() && b.get<uint64_t>() <= 255) body.push_back(b.get<uint8_t>());
    args = nlohmann::json::binary(std::move(body));
  }
  data->inputs.commands->invoke(message["name"].get<std::string>(), args, std::move(answer));
  return TRUE;
}

// ----- the window -----

void set_icons(GtkWindow* window, const AssetIndex& icons) {
  GList* list = nullptr;
  // Sizes that are missing or fail to decode are skipped, leaving only the others in the list.
  for (const char* name : {"/32x32.png", "/128x128.png", "/128x128@2x.png"}) {
    auto bytes = icons.decode(name);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader, which is unreferenced below, so the list takes its own
      // reference.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pixbuf));
    } else {
      // Closes the loader even after a failed write, so it is finished before being unreferenced.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (!list) log::get(kTarget)->warn("The window icons could not be loaded; the window has no icon of its own");
  // With an empty list this leaves the window without an icon of its own.
  gtk_window_set_icon_list(window, list);
  // Drops the list and its references; the window keeps its own.
  g_list_free_full(list, g_object_unref);
}

WebKitWebContext* make_web_context(bool loopback_only) {
  // Local storage and the rest of the site data persist across runs in the application's folder.
  WebKitWebsiteDataManager* manager = nullptr;
  // Without a local app-data folder, site data lives only in memory for this run.
  if (auto local = platform::local_app_data()) {
    auto base = *local / kAppIdentifier / "webview";
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              (base / "cache").c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  if (loopback_only) {
    // Port 9 on loopback: nothing listens there, so proxied requests fail at once.
    const char* direct[] = {"127.0.0.1", nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", direct);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  // The context keeps the manager alive, so this function's reference can go.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

GtkWidget* create_main_window(const WindowInputs& inputs) {
  auto* data = new WindowData{inputs, nullptr, random_token()};  // lives as long as the process

  WebKitWebContext* context = make_web_context(inputs.loopback_only);
  // Registered before the view exists, so the first load of kStartPage is answered by
  // answer_asset.
  webkit_web_context_register_uri_scheme(context, kScheme, answer_asset, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The token is made in the WindowData above before the script embeds it; bridge_message compares
  // against that same string.
  const std::string script = bridge_script(data->token);
  const char* allow[] = {"korvane://*/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The detail must match the handler name registered on the next line and posted to by the
  // script.
  g_signal_connect(content, "script-message-with-reply-received::korvane", G_CALLBACK(bridge_message), data);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view now holds the context and the content manager.
  g_object_unref(context);
  g_object_unref(content);
  // Set before any load, so bridge_message always checks the URI of this view.
  data->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), data);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_icons(GTK_WINDOW(window), *inputs.icons);
  // Closing the window ends gtk_main, and with it the run in app.cpp.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Loads the start page only after the policy handler is connected, so it goes through
  // decide_policy.
  webkit_web_view_load_uri(view, kStartPage);
  gtk_widget_show_all(window);
  return window;
}

}  // namespace korvane::shell
