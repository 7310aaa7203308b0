// Another program's window, for the window tests of a Wayland session,
// which has no X11 programs to borrow one from: a plain GTK window titled
// "Another program", whose app id (GTK's program name) is other-program.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    g_set_prgname("other-program");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Another program");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
