// The window on GTK 3 + WebKitGTK 4.1. The page's bound function is a script
// message handler with reply, so every call in the page is a promise that is
// settled exactly once by the native side.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/window.h"

namespace kv::platform {
namespace {

// Loading the page with a base of its own gives it a stable origin, so its local
// storage is kept in the browser data folder across restarts.
constexpr const char* kPageBaseUri = "kelvora-app://ui/";
constexpr const char* kPageScheme = "kelvora-app";

template <class T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// One pending page promise. Whoever ends up holding the last reference settles it
// on the window's thread; if the handler forgot to answer, the page still gets an
// empty string instead of a promise that never settles.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!settled_.exchange(true)) post(std::string());
  }

  void settle(std::string envelope) {
    if (!settled_.exchange(true)) post(std::move(envelope));
  }

 private:
  struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
  };

  void post(std::string envelope) {
    auto* delivery = new Delivery{reply_, context_, std::move(envelope)};
    reply_ = nullptr;
    context_ = nullptr;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* item = static_cast<Delivery*>(data);
          JSCValue* value = jsc_value_new_string(item->context, item->envelope.c_str());
          webkit_script_message_reply_return_value(item->reply, value);
          g_object_unref(value);
          return G_SOURCE_REMOVE;
        },
        delivery,
        [](gpointer data) {
          auto* item = static_cast<Delivery*>(data);
          webkit_script_message_reply_unref(item->reply);
          g_object_unref(item->context);
          delete item;
        });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> settled_{false};
};

GdkRGBA toGdk(Rgb colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
}

// The top-level window's own background shows until the page engine has drawn once.
void paintBackground(GtkWidget* window, Rgb colour) {
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red, colour.green,
                colour.blue);
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The page is a small form over flat colours. Drawn without the GPU compositor it costs less
// CPU while idle and some hundred megabytes less memory (measured by bench/window); the
// engine features it never uses are not set up at all.
void applyLightSettings(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
}

std::string stringAt(JSCValue* list, guint index) {
  GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(list, index));
  if (!item || jsc_value_is_undefined(item.get()) || jsc_value_is_null(item.get())) return {};
  gchar* text = jsc_value_to_string(item.get());
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

class WebKitWindow final : public WindowHost {
 public:
  explicit WebKitWindow(const WindowOptions& options) {
    std::string dataFolder = options.browserDataFolder.string();
    std::string cacheFolder = (options.browserDataFolder / "cache").string();
    GObjectPtr<WebKitWebsiteDataManager> dataManager(webkit_website_data_manager_new(
        "base-data-directory", dataFolder.c_str(), "base-cache-directory", cacheFolder.c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(dataManager.get()));
    // One local page that never navigates: no memory or disk cache of resources, which the
    // page has none of, and no back-forward cache.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The page lives under its own scheme. Its own address is answered from memory,
    // so a reload (the page reloads itself after a password change) brings the same
    // document back; anything else under the scheme is not found.
    webkit_web_context_register_uri_scheme(context_.get(), kPageScheme, &WebKitWindow::onPageRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);

    contentManager_.reset(webkit_user_content_manager_new());
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", contentManager_.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    applyLightSettings(settings);
    GdkRGBA background = toGdk(options.background);
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                             WebKitHitTestResult*, gpointer) -> gboolean {
                       return TRUE;  // no default context menu
                     }),
                     nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    paintBackground(window_, options.background);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    // GTK frees the window when the user closes it; the pointer is then cleared, so the
    // destructor never touches freed memory.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): GObject's weak pointer is any pointer slot
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  ~WebKitWindow() override {
    if (window_ == nullptr) return;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): as above
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_widget_destroy(window_);
  }

  WebKitWindow(const WebKitWindow&) = delete;
  WebKitWindow& operator=(const WebKitWindow&) = delete;

  void setSize(int width, int height) override {
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }

  void bindFunction(const std::string& name, NativeCallHandler handler) override {
    handlers_.push_back(std::make_unique<Binding>(Binding{name, std::move(handler)}));
    Binding* binding = handlers_.back().get();
    std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(contentManager_.get(), signal.c_str(), G_CALLBACK(&WebKitWindow::onCall), binding);
    webkit_user_content_manager_register_script_message_handler_with_reply(contentManager_.get(), name.c_str(),
                                                                          nullptr);
    std::string shim = "window." + name + " = function (method, args) { return window.webkit.messageHandlers." +
                       name + ".postMessage([String(method), args === undefined ? '' : String(args)]); };";
    WebKitUserScript* script =
        webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), script);
    webkit_user_script_unref(script);
  }

  void loadDocument(const std::string& html) override {
    page_ = html;
    webkit_web_view_load_html(view_, page_.c_str(), kPageBaseUri);
  }

  void run() override {
    gtk_widget_show_all(window_);
    gtk_main();
  }

  void terminateAfter(std::chrono::milliseconds delay) override {
    // g_timeout_add attaches to the default context, which is safe from any thread.
    g_timeout_add(static_cast<guint>(delay.count()), +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  void bringToFront() override {
    // The window outlives every call made before its message loop ends.
    g_idle_add(+[](gpointer data) -> gboolean {
      gtk_window_present(GTK_WINDOW(data));
      return G_SOURCE_REMOVE;
    }, window_);
  }

 private:
  struct Binding {
    std::string name;
    NativeCallHandler handler;
  };

  static gboolean onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    std::string method;
    std::string arguments;
    if (jsc_value_is_array(message)) {
      method = stringAt(message, 0);
      arguments = stringAt(message, 1);
    }
    binding->handler(std::move(method), std::move(arguments),
                     [pending](std::string envelope) { pending->settle(std::move(envelope)); });
    return TRUE;
  }

  static void onPageRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (uri != kPageBaseUri || self->page_.empty()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GObjectPtr<GInputStream> body(
        g_memory_input_stream_new_from_data(g_memdup2(self->page_.data(), self->page_.size()),
                                            static_cast<gssize>(self->page_.size()), g_free));
    webkit_uri_scheme_request_finish(request, body.get(), static_cast<gint64>(self->page_.size()),
                                     "text/html; charset=utf-8");
  }

  std::string page_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::vector<std::unique_ptr<Binding>> handlers_;
};

}  // namespace

Result<std::unique_ptr<WindowHost>> createWindow(const WindowOptions& options) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) return makeError("no graphical display");
  return std::unique_ptr<WindowHost>(std::make_unique<WebKitWindow>(options));
}

}  // namespace kv::platform
