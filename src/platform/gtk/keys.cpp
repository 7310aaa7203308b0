// The key events of the shell's windows, for the key monitors. They are read
// where GDK hands its events to GTK, once each. A monitor on the window's own
// key signals would see some keys twice: the web view hands a key the page
// did not use back to the window, for the window's shortcuts, after the page
// has answered, and so at times after the key's release.
#include "platform/gtk/backend.hpp"

namespace orvane::gtk {
namespace {

void on_gdk_event(GdkEvent* event, gpointer backend) {
    static_cast<Backend*>(backend)->gdk_event(event);
    gtk_main_do_event(event);
}

void to_gtk(GdkEvent* event, gpointer) {
    gtk_main_do_event(event);
}

}  // namespace

void Backend::do_add_key_monitor(shell::KeyMonitor monitor) {
    if (key_monitors_.empty()) {
        gdk_event_handler_set(on_gdk_event, this, nullptr);
    }
    key_monitors_.push_back(std::move(monitor));
}

void Backend::stop_watching_keys() {
    if (!key_monitors_.empty()) {
        gdk_event_handler_set(to_gtk, nullptr, nullptr);
        key_monitors_.clear();
    }
}

void Backend::gdk_event(GdkEvent* event) {
    const GdkEventType type = event->type;
    if ((type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE && type != GDK_FOCUS_CHANGE) ||
        event->any.window == nullptr) {
        return;
    }
    GdkWindow* toplevel = gdk_window_get_toplevel(event->any.window);
    WebWindow* w = nullptr;
    for (const auto& [label, window] : windows_) {
        if (gtk_widget_get_window(GTK_WIDGET(window->window)) == toplevel) {
            w = window.get();
        }
    }
    if (!w) {
        return;
    }
    shell::KeyEvent key;
    if (type == GDK_FOCUS_CHANGE) {
        if (event->focus_change.in) {
            return;
        }
        key.type = shell::KeyEvent::Type::FocusLost;
    } else if (gtk_window_is_active(w->window)) {
        key = {.type = type == GDK_KEY_PRESS ? shell::KeyEvent::Type::KeyDown
                                             : shell::KeyEvent::Type::KeyUp,
               .key_code = event->key.hardware_keycode,
               .key_symbol = event->key.keyval,
               .is_modifier = event->key.is_modifier != 0};
    } else {
        // Sent to the window by another program while it does not have the
        // focus: not the member typing in it.
        return;
    }
    // GTK hands the window the event GDK made: a monitor sees the key, and
    // cannot change what the window gets.
    for (const auto& monitor : key_monitors_) {
        (void)monitor(key);
    }
}

}  // namespace orvane::gtk
