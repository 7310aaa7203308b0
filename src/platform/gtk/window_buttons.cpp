#include "platform/gtk/window_buttons.hpp"

#include <string_view>

#include "platform/gtk/gobject.hpp"

namespace orvane::gtk {
namespace {

// The header bars only lend the buttons their layout and the theme's look:
// the page's band shows through them, and they are no taller than it.
void install_style() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    Ref<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(
        css.get(),
        "headerbar.orvane-window-buttons { background: none; border: none; "
        "box-shadow: none; min-height: 0; padding-top: 0; "
        "padding-bottom: 0; }",
        -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* button_bar(GtkAlign side, double band_height) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "orvane-window-buttons");
    // No title: an empty one in its place, which takes no room.
    g_object_set(bar, "spacing", 0, nullptr);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar),
                                    gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_widget_set_halign(bar, side);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_size_request(bar, -1, static_cast<gint>(band_height));
    return bar;
}

std::string decoration_layout(GtkSettings* settings) {
    gchar* layout = nullptr;
    g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
    GString owned(layout);
    return owned ? owned.get() : "";
}

}  // namespace

WindowButtons::WindowButtons(GtkOverlay* overlay, WebKitUserContentManager* content,
                             double band_height)
    : left_(button_bar(GTK_ALIGN_START, band_height)),
      right_(button_bar(GTK_ALIGN_END, band_height)),
      content_(content),
      settings_(gtk_widget_get_settings(GTK_WIDGET(overlay))) {
    install_style();
    gtk_overlay_add_overlay(overlay, left_);
    gtk_overlay_add_overlay(overlay, right_);
    g_signal_connect(left_, "size-allocate", G_CALLBACK(on_allocated), this);
    g_signal_connect(right_, "size-allocate", G_CALLBACK(on_allocated), this);
    layout_handler_ = g_signal_connect(settings_, "notify::gtk-decoration-layout",
                                       G_CALLBACK(on_layout_changed), this);
    apply_layout(decoration_layout(settings_));
}

WindowButtons::~WindowButtons() {
    // The settings outlive every window; the bars went with theirs.
    g_signal_handler_disconnect(settings_, layout_handler_);
}

void WindowButtons::set_shown(bool shown) {
    shown_ = shown;
    apply_layout(decoration_layout(settings_));
}

void WindowButtons::on_layout_changed(GtkSettings* settings, GParamSpec*, gpointer data) {
    static_cast<WindowButtons*>(data)->apply_layout(decoration_layout(settings));
}

void WindowButtons::on_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
    auto* buttons = static_cast<WindowButtons*>(data);
    if (buttons->shown_) {
        buttons->tell_page(buttons->room(buttons->left_), buttons->room(buttons->right_));
    }
}

// The desktop's layout reads "close,minimize:maximize": the buttons before
// the colon go on the left, those after it on the right; without a colon all
// are on the left. Each bar is given its side only, so that the theme draws
// the buttons and the bar follows the window's own state (no maximise button
// on a window that cannot be resized, restore once maximised).
void WindowButtons::apply_layout(const std::string& layout) {
    const std::string_view text(layout);
    const auto colon = text.find(':');
    const std::string left(text.substr(0, colon));
    const std::string right(colon == std::string_view::npos ? "" : text.substr(colon + 1));
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(left_), (left + ":").c_str());
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(right_), (":" + right).c_str());
    gtk_widget_set_visible(left_, shown_ && !left.empty());
    gtk_widget_set_visible(right_, shown_ && !right.empty());
    // Hidden for full screen, the buttons keep the room the page was told.
    if (shown_) {
        tell_page(room(left_), room(right_));
    }
}

// How far a bar reaches in from its edge of the window: its width as laid
// out, or as it asks to be before the window is first shown.
int WindowButtons::room(GtkWidget* bar) const {
    if (!gtk_widget_get_visible(bar)) {
        return 0;
    }
    if (gtk_widget_get_realized(bar)) {
        return gtk_widget_get_allocated_width(bar);
    }
    gint natural = 0;
    gtk_widget_get_preferred_width(bar, nullptr, &natural);
    return natural;
}

// The page's band reads the two values from its root and keeps its controls
// clear of them. A user style sheet is in every page from its first style
// resolution, before any of the page's scripts run, and a new one applies
// to the page already shown.
void WindowButtons::tell_page(int left, int right) {
    if (left == told_left_ && right == told_right_) {
        return;
    }
    told_left_ = left;
    told_right_ = right;
    const std::string css = ":root { --orvane-window-buttons-left: " + std::to_string(left) +
                            "px; --orvane-window-buttons-right: " + std::to_string(right) + "px; }";
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_remove_all_style_sheets(content_);
    webkit_user_content_manager_add_style_sheet(content_, sheet);
    webkit_user_style_sheet_unref(sheet);
}

}  // namespace orvane::gtk
