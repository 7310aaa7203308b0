// Shell windows: the GTK window with its window buttons over the page and
// its keys, the web view with the page bridge, and the plain windows that
// pages open.
#include <string>
#include <string_view>
#include <utility>

#include "platform/gtk/backend.hpp"
#include "platform/gtk/opengl.hpp"
#include "platform/gtk/scripts.hpp"

namespace orvane::gtk {
namespace {

// The script world the forwarder lives in; page scripts cannot reach it.
constexpr const char* BRIDGE_WORLD = "orvane-bridge";
constexpr const char* MESSAGE_HANDLER = "orvane";

// The settings of every view. The engine composites pages through OpenGL;
// without a GPU (a virtual machine, a container, a remote or virtual
// display) Mesa runs that OpenGL on the CPU, and compositing then costs tens
// of MiB in the web and UI processes and time at start for no gain, so
// pages are painted without it there. WebGL and hardware-accelerated video
// go with it; with a render node the engine keeps its default.
//
// The engine's UI side asks for OpenGL when the first settings are made.
// GLVND reads its list of OpenGL vendors at that first question and is then
// given an empty one; the list is back before any view exists, so the
// helper processes the engine starts later (the web process cannot start
// without OpenGL) keep theirs.
Ref<WebKitSettings> view_settings() {
    static bool first = true;
    Ref<WebKitSettings> settings;
    if (std::exchange(first, false)) {
        without_opengl("__EGL_VENDOR_LIBRARY_FILENAMES", "",
                       [&] { settings = Ref<WebKitSettings>(webkit_settings_new()); });
    } else {
        settings = Ref<WebKitSettings>(webkit_settings_new());
    }
    if (!has_gpu()) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return settings;
}

std::string js_string(std::string_view text) {
    // JSON with every non-ASCII character escaped is a valid JavaScript
    // string literal, U+2028 and U+2029 included.
    return shell::Json(std::string(text))
        .dump(-1, ' ', true, shell::Json::error_handler_t::replace);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    return w->backend->close_requested(*w) ? TRUE : FALSE;
}

// How long a zoom toggle waits for the window manager's answer: longer than
// one takes to answer, shorter than the time from one double click to the
// next. A window manager may ignore the request (it refuses, or none runs);
// once the wait is over the next toggle asks again from the window's real
// state, rather than undo a zoom that never happened.
constexpr guint ZOOM_ANSWER_WAIT_MS = 300;

void forget_zoom_request(WebWindow& w) {
    w.maximize_requested.reset();
    if (w.maximize_timer != 0) {
        g_source_remove(w.maximize_timer);
        w.maximize_timer = 0;
    }
}

gboolean on_zoom_unanswered(gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->maximize_timer = 0;  // this one, which ends here
    forget_zoom_request(*w);
    return G_SOURCE_REMOVE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
        forget_zoom_request(*w);
    }
    if (w->buttons) {
        w->buttons->set_shown(!w->fullscreen);
    }
    return FALSE;
}

// Under Wayland a client is never told where its window is (GTK reports
// the offset of the window's own shadow): the position stays unknown there.
void take_position(WebWindow& w) {
    if (!on_wayland()) {
        GdkPoint at{};
        gtk_window_get_position(w.window, &at.x, &at.y);
        w.position = at;
    }
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (!gtk_window_is_maximized(GTK_WINDOW(widget)) && !w->fullscreen &&
        gtk_widget_get_visible(widget)) {
        gtk_window_get_size(GTK_WINDOW(widget), &w->normal_width, &w->normal_height);
        take_position(*w);
    }
    return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->last_press = {event->button, static_cast<gint>(event->x_root),
                     static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (event->button == w->last_press.button) {
        w->last_press.released = true;
    }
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
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    std::string uri = request_uri(action);
    const auto& policy = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                             ? w->settings.navigation_policy
                             : w->settings.new_window_policy;
    const bool allowed = !policy || policy(uri) == shell::Decision::Allow;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Never WebKit's own new window, which would be related to this one.
        webkit_policy_decision_ignore(decision);
        if (allowed) {
            w->backend->open_plain_window(*w, uri);
        }
    } else if (allowed) {
        w->navigations.add(
            {uri, w->document.url, webkit_navigation_action_is_user_gesture(action) != FALSE});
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
        w->backend->open_plain_window(*w, uri);
    }
    return nullptr;
}

// A plain window keeps what its navigations started from: a download from
// it goes to its opener's hook with them.
gboolean on_plain_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        PlainView* plain = plain_view_of(view);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        plain->navigations.add({request_uri(action), plain->page,
                                webkit_navigation_action_is_user_gesture(action) != FALSE});
    }
    return FALSE;  // the engine's own answer
}

void on_plain_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        const gchar* uri = webkit_web_view_get_uri(view);
        plain_view_of(view)->page = uri ? uri : "";
    }
}

void on_plain_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const gchar* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), title ? title : "");
}

void on_plain_close(WebKitWebView* view, gpointer) {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// Ctrl+W closes the window as its close button does (the close handler
// decides whether that hides it); F11 toggles full screen.
void on_close_action(GSimpleAction*, GVariant*, gpointer data) {
    gtk_window_close(static_cast<WebWindow*>(data)->window);
}

void on_fullscreen_action(GSimpleAction*, GVariant*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (w->fullscreen) {
        gtk_window_unfullscreen(w->window);
    } else {
        gtk_window_fullscreen(w->window);
    }
}

void add_window_action(WebWindow& w, const char* name, GCallback activate) {
    Ref<GSimpleAction> action(g_simple_action_new(name, nullptr));
    g_signal_connect(action.get(), "activate", activate, &w);
    g_action_map_add_action(G_ACTION_MAP(w.window), G_ACTION(action.get()));
}

// Activates "win.NAME" (the window's action) or "app.NAME" (the
// application's) if it is there and enabled.
bool activate_action(GtkWindow* window, GtkApplication* application, std::string_view detailed) {
    GActionGroup* group = detailed.starts_with("win.")   ? G_ACTION_GROUP(window)
                          : detailed.starts_with("app.") ? G_ACTION_GROUP(application)
                                                         : nullptr;
    gchar* name = nullptr;
    GVariant* target = nullptr;
    if (!group || !g_action_parse_detailed_name(std::string(detailed.substr(4)).c_str(), &name,
                                                &target, nullptr)) {
        return false;
    }
    GString owned_name(name);
    const bool enabled =
        g_action_group_has_action(group, name) && g_action_group_get_action_enabled(group, name);
    if (enabled) {
        g_action_group_activate_action(group, name, target);
    }
    if (target) {
        g_variant_unref(target);
    }
    return enabled;
}

// The shell's keys, the accelerators of the window's and the application's
// actions, are matched by the symbol of the key typed before GTK looks them
// up. GTK goes by key code: the codes the keymap gives for an accelerator's
// symbol. GDK's Wayland keymap never gives a keymap's highest code, and a
// keymap made for the keys being typed (by an on-screen keyboard, a remote
// desktop or a typing tool, through the virtual-keyboard protocol) has the
// typed key last: there Ctrl+W, F11 and Ctrl+Q did nothing, while the page,
// which reads the symbol, heard its keys. A key whose symbol is no
// accelerator (a letter of a non-Latin layout) is left to GTK, which finds
// the Latin letter on the same key.
gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    GtkApplication* application = gtk_window_get_application(window);
    if (!application || event->keyval == 0 || event->keyval == GDK_KEY_VoidSymbol) {
        return FALSE;
    }
    const auto modifiers =
        static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
    GString accelerator(gtk_accelerator_name(gdk_keyval_to_lower(event->keyval), modifiers));
    // A key the layout gives no symbol names no accelerator that parses: GTK
    // then answers with no list at all.
    gchar** actions = gtk_application_get_actions_for_accel(application, accelerator.get());
    if (!actions) {
        return FALSE;
    }
    bool activated = false;
    for (gchar** action = actions; *action && !activated; ++action) {
        activated = activate_action(window, application, *action);
    }
    g_strfreev(actions);
    return activated ? TRUE : FALSE;
}

void add_window_keys(GtkApplication* application, WebWindow& w) {
    add_window_action(w, "close", G_CALLBACK(on_close_action));
    add_window_action(w, "toggle-fullscreen", G_CALLBACK(on_fullscreen_action));
    const gchar* close_keys[] = {"<Control>w", nullptr};
    const gchar* fullscreen_keys[] = {"F11", nullptr};
    gtk_application_set_accels_for_action(application, "win.close", close_keys);
    gtk_application_set_accels_for_action(application, "win.toggle-fullscreen", fullscreen_keys);
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_window_key), &w);
}

}  // namespace

WebWindow::~WebWindow() {
    forget_zoom_request(*this);
    disconnect_load_failures(*this);
    if (content) {
        g_signal_handlers_disconnect_by_data(content, this);
    }
    if (view) {
        g_signal_handlers_disconnect_by_data(view, this);
    }
    if (window) {
        g_signal_handlers_disconnect_by_data(window, this);
        gtk_widget_destroy(GTK_WIDGET(window));
    }
}

PlainView* plain_view_of(WebKitWebView* view) {
    return static_cast<PlainView*>(g_object_get_data(G_OBJECT(view), "orvane-plain-view"));
}

WebWindow* Backend::window_of(WebKitWebView* view) const {
    for (const auto& [label, window] : windows_) {
        if (window->view == view) {
            return window.get();
        }
    }
    return nullptr;
}

Result<void> Backend::do_create_window(const shell::WindowSettings& settings) {
    auto owned = std::make_unique<WebWindow>();
    WebWindow* w = owned.get();
    w->backend = this;
    w->settings = settings;

    w->content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            w->content, MESSAGE_HANDLER, BRIDGE_WORLD)) {
        g_object_unref(std::exchange(w->content, nullptr));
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
                                           "user-content-manager", w->content, "settings",
                                           view_settings().get(), nullptr));
    g_object_unref(w->content);  // the view holds it now
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
    g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_button_release), w);
    connect_load_failures(*w);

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
    gtk_container_add(GTK_CONTAINER(window), overlay);
    if (settings.full_size_content) {
        // Placed by the desktop's own layout at the window's edges: the
        // traffic-light inset is macOS's.
        w->buttons =
            std::make_unique<WindowButtons>(GTK_OVERLAY(overlay), w->content, settings.band_height);
    }
    add_window_keys(application_, *w);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
    gtk_widget_show_all(overlay);

    windows_.emplace(settings.label, std::move(owned));
    webkit_web_view_load_uri(w->view, settings.url.c_str());
    return {};
}

bool Backend::do_has_window(std::string_view label) const {
    return find(label) != nullptr;
}

Result<void> Backend::do_window_action(std::string_view label, shell::WindowAction action) {
    WebWindow* w = find(label);
    if (!w) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    switch (action) {
        case shell::WindowAction::Show:
            if (!gtk_widget_get_visible(GTK_WIDGET(w->window)) && w->position &&
                gtk_widget_get_realized(GTK_WIDGET(w->window))) {
                // A hidden window comes back where it was (under Wayland,
                // where the compositor puts it).
                gtk_window_move(w->window, w->position->x, w->position->y);
            }
            gtk_widget_show(GTK_WIDGET(w->window));
            break;
        case shell::WindowAction::Hide:
            take_position(*w);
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
            if (w->last_press.released) {
                // A quick click: the page asked once the button was already
                // up. A drag started now would hold the pointer until the
                // next press, and that press (the second of a double click)
                // would be lost to it.
                break;
            }
            gtk_window_begin_move_drag(w->window, static_cast<gint>(w->last_press.button),
                                       w->last_press.root_x, w->last_press.root_y,
                                       w->last_press.time);
            break;
        case shell::WindowAction::ToggleMaximize: {
            // The window manager answers a request later: a second toggle
            // before then undoes the first rather than repeating it.
            const bool maximized =
                w->maximize_requested.value_or(gtk_window_is_maximized(w->window));
            forget_zoom_request(*w);
            w->maximize_requested = !maximized;
            w->maximize_timer = g_timeout_add(ZOOM_ANSWER_WAIT_MS, on_zoom_unanswered, w);
            if (maximized) {
                gtk_window_unmaximize(w->window);
            } else {
                gtk_window_maximize(w->window);
            }
            break;
        }
    }
    return {};
}

Result<shell::WindowInfo> Backend::do_window_info(std::string_view label) const {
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

void Backend::do_deliver_to_page(std::string_view label, std::string_view event,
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
                       .token = shell::new_document_token(),
                       .stand_in = stand_in_committed(window)};
    auto app = app_.lock();
    if (!app) {
        return;
    }
    app->document_committed(window.settings.label);
    // Also a document restored from the back/forward cache, whose scripts do
    // not run again: its forwarder takes the new token in place of the old.
    evaluate_in_bridge(window, "orvaneForwarder.accept(" + js_string(window.document.token) + ", " +
                                   std::to_string(shell::request_limit(*app, window.document)) +
                                   ", " + std::to_string(shell::MAX_REQUESTS_IN_FLIGHT) + ")");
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

void Backend::open_plain_window(const WebWindow& opener, const std::string& uri) {
    // Not a shell window: a view of its own on the same website data (so
    // that the page's blob: URL resolves), with no script of ours, no bridge,
    // no policies and no opener. The page that asked cannot reach into it,
    // and it cannot send the main window anywhere. Its downloads go through
    // the opener's download hook, as every download does.
    Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                              "user-content-manager", content.get(), "settings",
                                              view_settings().get(), nullptr));
    g_object_set_data_full(G_OBJECT(view), "orvane-plain-view",
                           new PlainView{opener.settings.label, opener.document.url, {}},
                           [](gpointer p) { delete static_cast<PlainView*>(p); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_plain_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_plain_load_changed), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "close", G_CALLBACK(on_plain_close), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_plain_title), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
}

}  // namespace orvane::gtk
