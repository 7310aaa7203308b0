// The window buttons of a shell window whose page covers the whole window:
// drawn over the page's band, laid out and styled as the desktop draws them
// in any header bar, and the room they take told to the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace orvane::gtk {

class WindowButtons {
public:
    // Puts the buttons over `overlay`, centred on a band `band_height` tall,
    // and gives every page of `content` the room they take.
    WindowButtons(GtkOverlay* overlay, WebKitUserContentManager* content, double band_height);
    WindowButtons(const WindowButtons&) = delete;
    WindowButtons& operator=(const WindowButtons&) = delete;
    ~WindowButtons();

    // Full screen has no window buttons; their room stays empty, so that the
    // page does not reflow on the way in and out.
    void set_shown(bool shown);

private:
    static void on_layout_changed(GtkSettings* settings, GParamSpec*, gpointer data);
    static void on_allocated(GtkWidget* bar, GdkRectangle* allocation, gpointer data);

    void apply_layout(const std::string& layout);
    int room(GtkWidget* bar) const;
    void tell_page(int left, int right);

    GtkWidget* left_;   // a header bar holding the buttons before the layout's colon
    GtkWidget* right_;  // and one for those after it
    WebKitUserContentManager* content_;
    GtkSettings* settings_;
    gulong layout_handler_ = 0;
    bool shown_ = true;
    int told_left_ = -1;
    int told_right_ = -1;
};

}  // namespace orvane::gtk
