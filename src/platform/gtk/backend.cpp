#include "platform/gtk/backend.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "platform/gtk/scripts.hpp"
#include "platform/gtk/trust.hpp"
#include "storage/private_files.hpp"

namespace orvane::gtk {
namespace {

// The script world the forwarder lives in; page scripts cannot reach it.
constexpr const char* BRIDGE_WORLD = "orvane-bridge";
constexpr const char* MESSAGE_HANDLER = "orvane";
constexpr int WINDOW_BUTTON_SIZE = 24;
constexpr int WINDOW_BUTTON_GAP = 8;

std::string js_string(std::string_view text) {
    // JSON with every non-ASCII character escaped is a valid JavaScript
    // string literal, U+2028 and U+2029 included.
    return shell::Json(std::string(text))
        .dump(-1, ' ', true, shell::Json::error_handler_t::replace);
}

// One of the program's own folders under an XDG base folder, made private;
// a refusal is said once, with what the member loses by it.
std::optional<std::filesystem::path> own_folder(const char* base, const std::string& identifier,
                                                const char* consequence) {
    auto folder = storage::private_folder(std::filesystem::path(base) / identifier);
    if (!folder) {
        std::fprintf(stderr, "%s: %s\n", consequence, folder.error().message.c_str());
        return std::nullopt;
    }
    return *folder;
}

// A program started for the member (the default browser) gets the member's
// own file-creation mask back, not the private one of this process.
void restore_member_umask(gpointer) {
    storage::use_member_umask();
}

Result<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(ErrorKind::Io, "cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- signal handlers

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    return w->backend->close_requested(*w) ? TRUE : FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (!gtk_window_is_maximized(GTK_WINDOW(widget)) && !w->fullscreen &&
        gtk_widget_get_visible(widget)) {
        gtk_window_get_size(GTK_WINDOW(widget), &w->normal_width, &w->normal_height);
        gtk_window_get_position(GTK_WINDOW(widget), &w->x, &w->y);
    }
    return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->last_press = {event->button, static_cast<gint>(event->x_root),
                     static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

std::string string_property(JSCValue* object, const char* name) {
    Ref<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) {
        return {};
    }
    GString text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

// The forwarder posts {token, origin, request}, three strings; anything else
// did not come from it.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!jsc_value_is_object(value)) {
        return;
    }
    w->backend->page_message(*w, {.token = string_property(value, "token"),
                                  .origin = string_property(value, "origin"),
                                  .request = string_property(value, "request")});
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto* w = static_cast<WebWindow*>(data);
        w->backend->document_committed(*w);
    }
}

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    std::string uri =
        request_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
    const auto& policy = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                             ? w->settings.navigation_policy
                             : w->settings.new_window_policy;
    const bool allowed = !policy || policy(uri) == shell::Decision::Allow;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Never WebKit's own new window, which would be related to this one.
        webkit_policy_decision_ignore(decision);
        if (allowed) {
            w->backend->open_plain_window(uri);
        }
    } else if (allowed) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// window.open() from a click arrives here without a new-window decision.
// WebKit insists that a view returned here is related to this one, sharing
// its scripts, its bridge and its opener: none is returned, and an allowed
// window opens as a plain one of its own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    const std::string uri = request_uri(action);
    const auto& policy = w->settings.new_window_policy;
    if (!policy || policy(uri) == shell::Decision::Allow) {
        w->backend->open_plain_window(uri);
    }
    return nullptr;
}

void on_plain_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const gchar* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), title ? title : "");
}

void on_plain_close(WebKitWebView* view, gpointer) {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void on_close_button(GtkButton*, gpointer data) {
    gtk_window_close(static_cast<WebWindow*>(data)->window);
}

void on_minimize_button(GtkButton*, gpointer data) {
    gtk_window_iconify(static_cast<WebWindow*>(data)->window);
}

void on_maximize_button(GtkButton*, gpointer data) {
    GtkWindow* window = static_cast<WebWindow*>(data)->window;
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

GtkWidget* window_button(const char* icon, const char* tooltip, GCallback handler,
                         WebWindow* window) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    gtk_widget_set_size_request(button, WINDOW_BUTTON_SIZE, WINDOW_BUTTON_SIZE);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "titlebutton");
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "orvane-window-button");
    g_signal_connect(button, "clicked", handler, window);
    return button;
}

// The window buttons over the page, at the inset position, centred on the
// band the page draws across the top of the window.
GtkWidget* window_buttons(WebWindow* window, shell::Point inset, double band_height) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, WINDOW_BUTTON_GAP);
    gtk_box_pack_start(
        GTK_BOX(box),
        window_button("window-close-symbolic", "Close", G_CALLBACK(on_close_button), window), FALSE,
        FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box),
                       window_button("window-minimize-symbolic", "Minimise",
                                     G_CALLBACK(on_minimize_button), window),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(box),
        window_button("window-maximize-symbolic", "Zoom", G_CALLBACK(on_maximize_button), window),
        FALSE, FALSE, 0);
    gtk_widget_set_halign(box, GTK_ALIGN_START);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    gtk_widget_set_margin_start(box, static_cast<gint>(inset.x));
    gtk_widget_set_margin_top(box, static_cast<gint>(band_height - WINDOW_BUTTON_SIZE) / 2);
    return box;
}

void install_button_style() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    Ref<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(),
                                    "button.orvane-window-button { min-width: 0; min-height: 0; "
                                    "padding: 0; border-radius: 50%; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* tray_handler = static_cast<std::function<void(const std::string&)>*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvane-id"));
    if (id && *tray_handler) {
        (*tray_handler)(id);
    }
}

// ---- downloads: the window's download hook says where the web view writes
// the file, or cancels; the end is reported back to the hook.

struct DownloadState {
    WebWindow* window;
    std::string url;
    bool failed = false;
};

std::string download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Requested;
    event.url = state->url;
    event.suggested_name = suggested ? suggested : "";
    if (!state->window->settings.download_handler(event)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    GString uri(g_filename_to_uri(event.destination.c_str(), nullptr, nullptr));
    if (!uri) {
        // The web view never learns of the destination, so its own end
        // report will not name it: the hook hears of the failure now.
        event.kind = shell::DownloadEvent::Kind::Finished;
        state->window->settings.download_handler(event);
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadState*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Finished;
    event.url = state->url;
    if (const gchar* destination = webkit_download_get_destination(download)) {
        GString path(g_filename_from_uri(destination, nullptr, nullptr));
        if (path) event.destination = path.get();
    }
    // A body cut short by a clean close is reported as finished: compare what
    // arrived with what the response announced.
    WebKitURIResponse* response = webkit_download_get_response(download);
    guint64 expected = response ? webkit_uri_response_get_content_length(response) : 0;
    bool complete = expected == 0 || webkit_download_get_received_data_length(download) == expected;
    event.succeeded = !state->failed && complete;
    state->window->settings.download_handler(event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* backend = static_cast<Backend*>(data);
    WebWindow* window = backend->window_of(webkit_download_get_web_view(download));
    if (!window || !window->settings.download_handler) {
        return;  // not a shell window: the web view's own handling applies
    }
    auto* state = new DownloadState{window, download_url(download)};
    g_object_set_data_full(G_OBJECT(download), "orvane-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

}  // namespace

Backend::Backend(GtkApplication* application, std::string identifier,
                 std::function<void(const shell::Window&, shell::WindowEvent&)> on_window_event)
    : application_(application),
      identifier_(std::move(identifier)),
      on_window_event_(std::move(on_window_event)),
      main_thread_(std::this_thread::get_id()),
      folders_{
          .data = own_folder(g_get_user_data_dir(), identifier_,
                             "Could not use the data folder, so sign-in, website data and the "
                             "window state are kept only until quit"),
          .cache = own_folder(g_get_user_cache_dir(), identifier_,
                              "Could not use the cache folder, so sign-in and website data are "
                              "kept only until quit"),
          .runtime = own_folder(g_get_user_runtime_dir(), identifier_,
                                "Could not use the runtime folder, so the tray icon goes to a "
                                "temporary folder"),
      } {}

Backend::~Backend() {
    for (auto& [label, window] : windows_) {
        if (window->window) {
            gtk_widget_destroy(GTK_WIDGET(window->window));
        }
    }
    if (temporary_icon_folder_) {
        std::error_code ignored;
        std::filesystem::remove_all(*temporary_icon_folder_, ignored);
    }
}

bool Backend::is_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

bool Backend::post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

WebKitWebContext* Backend::web_context() {
    if (context_) {
        return context_.get();
    }
    // Website data (cookies, storage, caches) is kept between runs in the
    // program's own private folders. Without them it lives in memory only:
    // it is never written to a folder that was refused.
    Ref<WebKitWebsiteDataManager> data;
    if (folders_.data && folders_.cache) {
        const auto web = *folders_.data / "web";
        data = Ref<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
            "base-data-directory", web.c_str(), "base-cache-directory", folders_.cache->c_str(),
            nullptr));
        // The data manager keeps cookies in memory unless told where to
        // store them. Session cookies still end with the process.
        const auto cookies = web / "cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data.get()), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        data = Ref<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    }
    context_ = Ref<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
    trust_test_anchor(context_.get());
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
    return context_.get();
}

WebWindow* Backend::window_of(WebKitWebView* view) const {
    for (const auto& [label, window] : windows_) {
        if (window->view == view) {
            return window.get();
        }
    }
    return nullptr;
}

WebWindow* Backend::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Result<void> Backend::create_window(const shell::WindowSettings& settings) {
    install_button_style();
    auto owned = std::make_unique<WebWindow>();
    WebWindow* w = owned.get();
    w->backend = this;
    w->settings = settings;

    w->content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            w->content, MESSAGE_HANDLER, BRIDGE_WORLD)) {
        g_object_unref(w->content);
        return fail(ErrorKind::Platform, "cannot register the page bridge");
    }
    g_signal_connect(w->content, "script-message-received::orvane", G_CALLBACK(on_script_message),
                     w);
    auto add_script = [&](const std::string& source, const char* world) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(
                        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                  : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                           nullptr);
        webkit_user_content_manager_add_script(w->content, script);
        webkit_user_script_unref(script);
    };
    add_script(std::string(embedded::bridge_forwarder_js()), BRIDGE_WORLD);
    add_script(std::string(embedded::bridge_js()), nullptr);
    add_script(std::string(embedded::notification_js()), nullptr);
    for (const auto& source : settings.init_scripts) {
        add_script(source, nullptr);
    }

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                           "user-content-manager", w->content, nullptr));
    g_object_unref(w->content);  // the view holds it now
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);

    GtkWidget* window = gtk_application_window_new(application_);
    w->window = GTK_WINDOW(window);
    gtk_window_set_title(w->window, settings.title.c_str());
    gtk_window_set_default_size(w->window, static_cast<gint>(settings.inner_size.width),
                                static_cast<gint>(settings.inner_size.height));
    w->normal_width = static_cast<gint>(settings.inner_size.width);
    w->normal_height = static_cast<gint>(settings.inner_size.height);
    GdkGeometry min{};
    min.min_width = static_cast<gint>(settings.min_inner_size.width);
    min.min_height = static_cast<gint>(settings.min_inner_size.height);
    gtk_window_set_geometry_hints(w->window, nullptr, &min, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(w->window, settings.resizable);
    if (settings.centred) {
        gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    }
    if (settings.full_size_content) {
        // An empty title bar: the window keeps its frame and resize edges
        // while the page covers all of it.
        GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(empty, -1, 0);
        gtk_window_set_titlebar(w->window, empty);
    }

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w->view));
    if (settings.full_size_content) {
        gtk_overlay_add_overlay(
            GTK_OVERLAY(overlay),
            window_buttons(w, settings.traffic_light_inset, settings.band_height));
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
    gtk_widget_show_all(overlay);

    windows_.emplace(settings.label, std::move(owned));
    webkit_web_view_load_uri(w->view, settings.url.c_str());
    return {};
}

bool Backend::has_window(std::string_view label) const {
    return find(label) != nullptr;
}

Result<void> Backend::window_action(std::string_view label, shell::WindowAction action) {
    WebWindow* w = find(label);
    if (!w) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    switch (action) {
        case shell::WindowAction::Show:
            if (!gtk_widget_get_visible(GTK_WIDGET(w->window)) && w->normal_width > 0 &&
                gtk_widget_get_realized(GTK_WIDGET(w->window))) {
                // A hidden window comes back where it was.
                gtk_window_move(w->window, w->x, w->y);
            }
            gtk_widget_show(GTK_WIDGET(w->window));
            break;
        case shell::WindowAction::Hide:
            gtk_window_get_position(w->window, &w->x, &w->y);
            gtk_widget_hide(GTK_WIDGET(w->window));
            break;
        case shell::WindowAction::Unminimize:
            gtk_window_deiconify(w->window);
            break;
        case shell::WindowAction::Focus:
            if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) {
                return fail(ErrorKind::Platform, "the window is not shown");
            }
            gtk_window_present(w->window);
            break;
        case shell::WindowAction::StartDragging:
            if (w->last_press.button == 0) {
                return fail(ErrorKind::Platform, "no mouse button was pressed on the window");
            }
            gtk_window_begin_move_drag(w->window, static_cast<gint>(w->last_press.button),
                                       w->last_press.root_x, w->last_press.root_y,
                                       w->last_press.time);
            break;
        case shell::WindowAction::ToggleMaximize:
            if (gtk_window_is_maximized(w->window)) {
                gtk_window_unmaximize(w->window);
            } else {
                gtk_window_maximize(w->window);
            }
            break;
    }
    return {};
}

Result<shell::WindowInfo> Backend::window_info(std::string_view label) const {
    WebWindow* w = find(label);
    if (!w) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    shell::WindowInfo info;
    info.title = gtk_window_get_title(w->window) ? gtk_window_get_title(w->window) : "";
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(w->window, &width, &height);
    info.inner_size = {static_cast<double>(width), static_cast<double>(height)};
    info.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
    info.minimized = w->minimized;
    info.maximized = gtk_window_is_maximized(w->window);
    info.focused = gtk_window_is_active(w->window);
    info.fullscreen = w->fullscreen;
    info.decorated = gtk_window_get_decorated(w->window);
    info.resizable = gtk_window_get_resizable(w->window);
    return info;
}

void Backend::evaluate_in_bridge(WebWindow& window, const std::string& script) {
    webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                        static_cast<gssize>(script.size()), BRIDGE_WORLD, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Backend::deliver_to_page(std::string_view label, std::string_view event,
                              const shell::Json& payload) {
    WebWindow* w = find(label);
    if (!w || w->document.token.empty()) {
        return;
    }
    shell::Json message{{"event", event}, {"payload", payload}};
    evaluate_in_bridge(
        *w, "orvaneForwarder.event(" + js_string(w->document.token) + ", " +
                js_string(message.dump(-1, ' ', false, shell::Json::error_handler_t::replace)) +
                ")");
}

void Backend::document_committed(WebWindow& window) {
    const gchar* uri = webkit_web_view_get_uri(window.view);
    window.document = {.window_label = window.settings.label,
                       .url = uri ? uri : "",
                       .token = shell::new_document_token()};
    if (auto app = app_.lock()) {
        app->document_committed(window.settings.label);
    }
    // Also a document restored from the back/forward cache, whose scripts do
    // not run again: its forwarder takes the new token in place of the old.
    evaluate_in_bridge(window, "orvaneForwarder.accept(" + js_string(window.document.token) + ")");
}

void Backend::page_message(WebWindow& window, shell::PageMessage message) {
    auto app = app_.lock();
    if (!app) {
        return;
    }
    auto answer = shell::answer_page_message(*app, window.document, message);
    if (!answer) {
        return;
    }
    evaluate_in_bridge(window, "orvaneForwarder.reply(" + js_string(window.document.token) + ", " +
                                   js_string(shell::answer_text(*answer)) + ")");
}

bool Backend::close_requested(WebWindow& window) {
    auto app = app_.lock();
    if (!app || !on_window_event_) {
        return false;
    }
    auto handle = app->window(window.settings.label);
    if (!handle) {
        return false;
    }
    shell::WindowEvent event{shell::WindowEvent::Kind::CloseRequested};
    on_window_event_(*handle, event);
    return event.close_prevented;
}

void Backend::open_plain_window(const std::string& uri) {
    // Not a shell window: a view of its own on the same website data (so
    // that the page's blob: URL resolves), with no script of ours, no bridge,
    // no hooks and no opener. The page that asked cannot reach into it, and
    // it cannot send the main window anywhere.
    Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                              "user-content-manager", content.get(), nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "close", G_CALLBACK(on_plain_close), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_plain_title), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
}

GtkWidget* Backend::build_menu(const shell::Menu& menu, Tray& tray) {
    GtkWidget* gtk_menu = gtk_menu_new();
    for (const auto& entry : menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case shell::MenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case shell::MenuEntry::Kind::Submenu:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children, tray));
                break;
            case shell::MenuEntry::Kind::Item:
                if (entry.icon) {
                    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                    // The indicator protocol carries a row icon only for image items.
                    item = gtk_image_menu_item_new_with_label(entry.text.c_str());
                    Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
                        entry.icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                        static_cast<int>(entry.icon->width), static_cast<int>(entry.icon->height),
                        static_cast<int>(entry.icon->width * 4), nullptr, nullptr));
                    Ref<GdkPixbuf> copy(gdk_pixbuf_copy(pixbuf.get()));
                    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item),
                                                  gtk_image_new_from_pixbuf(copy.get()));
                    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
                    G_GNUC_END_IGNORE_DEPRECATIONS
                } else {
                    item = gtk_menu_item_new_with_label(entry.text.c_str());
                }
                if (!entry.id.empty()) {
                    g_object_set_data_full(G_OBJECT(item), "orvane-id", g_strdup(entry.id.c_str()),
                                           g_free);
                    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item),
                                     &tray.on_menu_event);
                }
                break;
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item);
    }
    gtk_widget_show_all(gtk_menu);
    return gtk_menu;
}

Result<void> Backend::create_tray(shell::TraySettings settings) {
    if (trays_.contains(settings.id)) {
        return fail(ErrorKind::Invalid, "a tray with the id \"" + settings.id + "\" exists");
    }
    // The indicator takes its image from a file: write the icon where only
    // this user can reach it.
    auto dir = tray_icon_folder();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    std::string icon_name = "tray-" + settings.id;
    Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        settings.icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(settings.icon.width), static_cast<int>(settings.icon.height),
        static_cast<int>(settings.icon.width * 4), nullptr, nullptr));
    GErrorPtr error;
    gchar* png = nullptr;
    gsize png_size = 0;
    if (!pixbuf ||
        !gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &png_size, "png", error.out(), nullptr)) {
        return fail(ErrorKind::Io, std::string("cannot write the tray icon: ") + error.message());
    }
    GString png_owner(png);
    if (auto written = storage::write_private_file(*dir / (icon_name + ".png"),
                                                   std::string_view(png, png_size));
        !written) {
        return fail(ErrorKind::Io, "cannot write the tray icon: " + written.error().message);
    }

    Tray& tray = trays_[settings.id];
    tray.on_menu_event = std::move(settings.on_menu_event);
    std::string indicator_id = identifier_ + "." + settings.id;
    tray.indicator = Ref<AppIndicator>(
        app_indicator_new_with_path(indicator_id.c_str(), icon_name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir->c_str()));
    app_indicator_set_title(tray.indicator.get(), settings.tooltip.c_str());
    app_indicator_set_status(tray.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    return set_tray_menu(settings.id, std::move(settings.menu));
}

Result<void> Backend::set_tray_menu(std::string_view id, shell::Menu menu) {
    auto it = trays_.find(id);
    if (it == trays_.end()) {
        return fail(ErrorKind::NotFound, "no tray with the id \"" + std::string(id) + "\"");
    }
    it->second.menu = build_menu(menu, it->second);
    app_indicator_set_menu(it->second.indicator.get(), GTK_MENU(it->second.menu));
    return {};
}

Result<std::filesystem::path> Backend::tray_icon_folder() {
    if (folders_.runtime) {
        return *folders_.runtime;
    }
    if (!temporary_icon_folder_) {
        // Made 0700 under a fresh random name, so nobody can have prepared it.
        GErrorPtr error;
        GString made(g_dir_make_tmp("orvane-XXXXXX", error.out()));
        if (!made) {
            return fail(ErrorKind::Io, "cannot create a folder for the tray icon: " +
                                           std::string(error.message()));
        }
        temporary_icon_folder_ = made.get();
    }
    return *temporary_icon_folder_;
}

Result<void> Backend::open_url(std::string_view url) {
    const std::string text(url);
    GString scheme(g_uri_parse_scheme(text.c_str()));
    if (!scheme) {
        return fail(ErrorKind::Invalid, "\"" + text + "\" has no scheme");
    }
    Ref<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler) {
        return fail(ErrorKind::Platform,
                    "no application is set to open \"" + std::string(scheme.get()) + "\" links");
    }
    GList uris{const_cast<gchar*>(text.c_str()), nullptr, nullptr};
    GErrorPtr error;
    const gboolean launched =
        G_IS_DESKTOP_APP_INFO(handler.get())
            ? g_desktop_app_info_launch_uris_as_manager(
                  G_DESKTOP_APP_INFO(handler.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
                  restore_member_umask, nullptr, nullptr, nullptr, error.out())
            : g_app_info_launch_uris(handler.get(), &uris, nullptr, error.out());
    if (!launched) {
        return fail(ErrorKind::Platform, error.message());
    }
    return {};
}

Result<void> Backend::notify(std::string_view title, std::string_view body) {
    Ref<GNotification> notification(g_notification_new(std::string(title).c_str()));
    g_notification_set_body(notification.get(), std::string(body).c_str());
    g_application_send_notification(G_APPLICATION(application_), nullptr, notification.get());
    return {};
}

Result<void> Backend::reveal_file(const std::filesystem::path& path) {
    GErrorPtr error;
    Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        return fail(ErrorKind::Platform, error.message());
    }
    GString uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri) {
        return fail(ErrorKind::Invalid, error.message());
    }
    const gchar* uris[] = {uri.get(), nullptr};
    // Asked of whichever file manager owns the name, without waiting for it.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                           "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return {};
}

std::optional<std::filesystem::path> Backend::state_file() const {
    if (!folders_.data) {
        return std::nullopt;
    }
    return *folders_.data / "window-state.json";
}

Result<void> Backend::save_window_state() {
    if (!window_state_flags()) {
        return fail(ErrorKind::Unsupported, "the window-state service is not registered");
    }
    shell::Json state = shell::Json::object();
    for (const auto& [label, w] : windows_) {
        state[label] = {{"width", w->normal_width},
                        {"height", w->normal_height},
                        {"x", w->x},
                        {"y", w->y},
                        {"maximized", gtk_window_is_maximized(w->window) != 0},
                        {"decorated", gtk_window_get_decorated(w->window) != 0},
                        {"fullscreen", w->fullscreen},
                        {"visible", gtk_widget_get_visible(GTK_WIDGET(w->window)) != 0}};
    }
    const auto path = state_file();
    if (!path) {
        return fail(ErrorKind::Unsupported, "the data folder was refused at start");
    }
    return storage::write_private_file(*path, state.dump(2));
}

Result<void> Backend::restore_window_state(std::string_view label) {
    WebWindow* w = find(label);
    if (!w) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    auto registered = window_state_flags();
    if (!registered) {
        return fail(ErrorKind::Unsupported, "the window-state service is not registered");
    }
    const shell::WindowStateFlags& flags = *registered;
    const auto path = state_file();
    auto text = path ? read_file(*path) : fail(ErrorKind::NotFound, "no data folder");
    if (!text) {
        return {};  // nothing saved yet, or nowhere to keep it
    }
    shell::Json state = shell::Json::parse(*text, nullptr, false);
    if (!state.is_object() || !state.contains(label) || !state[std::string(label)].is_object()) {
        return fail(ErrorKind::Invalid, "the saved window state does not parse");
    }
    const shell::Json& saved = state[std::string(label)];
    auto number = [&](const char* key) {
        return saved.contains(key) && saved[key].is_number_integer() ? saved[key].get<int>() : -1;
    };
    auto flag = [&](const char* key) {
        return saved.contains(key) && saved[key].is_boolean() && saved[key].get<bool>();
    };
    if (flags.size && number("width") > 0 && number("height") > 0) {
        gtk_window_resize(w->window, number("width"), number("height"));
        w->normal_width = number("width");
        w->normal_height = number("height");
    }
    if (flags.position && number("x") >= 0 && number("y") >= 0) {
        gtk_window_set_position(w->window, GTK_WIN_POS_NONE);
        gtk_window_move(w->window, number("x"), number("y"));
        w->x = number("x");
        w->y = number("y");
    }
    if (flags.maximized && flag("maximized")) {
        gtk_window_maximize(w->window);
    }
    if (flags.decorations && saved.contains("decorated") && saved["decorated"].is_boolean()) {
        gtk_window_set_decorated(w->window, saved["decorated"].get<bool>());
    }
    if (flags.fullscreen && flag("fullscreen")) {
        gtk_window_fullscreen(w->window);
    }
    if (flags.visible && !flag("visible")) {
        gtk_widget_hide(GTK_WIDGET(w->window));
    }
    return {};
}

std::optional<shell::WindowStateFlags> Backend::window_state_flags() const {
    if (auto app = app_.lock()) {
        for (const auto& service : app->services()) {
            if (service.kind == shell::ServiceKind::WindowState) {
                return service.window_state;
            }
        }
    }
    return std::nullopt;
}

void Backend::exit(int code) {
    if (window_state_flags()) {
        (void)save_window_state();
    }
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_));
}

void Backend::restart() {
    restart_requested_ = true;
    exit(0);
}

}  // namespace orvane::gtk
