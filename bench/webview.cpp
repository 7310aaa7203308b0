// A bare WebKitGTK window showing one page: the reference the shell is
// measured against. It keeps what any app window on the engine needs (a
// window of the shell's size, website data kept between runs in XDG
// folders, the page's certificate trusted) and nothing of the shell: no
// scripts, no message handlers, no policies, no tray.
//
// Usage: webview [--echo] URL [CERT.pem]
//   --echo: a message handler "echo" in the page's world, which answers
//   each message (a text) by calling the page's benchEcho with the same
//   text: the engine's own round trip from a page to the program and back,
//   against which the shell's bridge is timed.
//   CERT.pem: a server certificate trusted for every host it names, as the
//   demo build trusts the demo server's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

void trust(WebKitWebContext* context, const char* pem_file) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem_file, &error);
    if (!certificate) {
        std::fprintf(stderr, "cannot read %s: %s\n", pem_file, error->message);
        g_error_free(error);
        return;
    }
    GPtrArray* names = nullptr;
    GPtrArray* addresses = nullptr;
    g_object_get(certificate, "dns-names", &names, "ip-addresses", &addresses, nullptr);
    for (guint i = 0; names && i < names->len; ++i) {
        gsize size = 0;
        auto* data = static_cast<const char*>(
            g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, i)), &size));
        const std::string host(data, size);
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
    }
    for (guint i = 0; addresses && i < addresses->len; ++i) {
        gchar* host =
            g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(addresses, i)));
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
        g_free(host);
    }
    if (names) g_ptr_array_unref(names);
    if (addresses) g_ptr_array_unref(addresses);
    g_object_unref(certificate);
}

void on_echo(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gchar* text = jsc_value_to_json(value, 0);
    if (!text) {
        return;
    }
    gchar* script = g_strconcat("benchEcho(", text, ")", nullptr);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    g_free(script);
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    const bool echo = argc > 1 && std::string(argv[1]) == "--echo";
    if (echo) {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "Usage: webview [--echo] URL [CERT.pem]\n");
        return 2;
    }
    gtk_init(&argc, &argv);

    gchar* data_dir = g_build_filename(g_get_user_data_dir(), "orvane-bench-webview", nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "orvane-bench-webview", nullptr);
    gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    g_free(cookies);
    g_free(cache_dir);
    g_free(data_dir);
    if (argc == 3) {
        trust(context, argv[2]);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds it now
    if (echo) {
        webkit_user_content_manager_register_script_message_handler(content, "echo");
        g_signal_connect(content, "script-message-received::echo", G_CALLBACK(on_echo), view);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
