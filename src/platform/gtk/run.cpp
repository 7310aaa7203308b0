// The program on Linux: a GtkApplication (one instance per session, so that
// a second launch and the links it carries reach the running shell), its
// event loop on the main thread, orderly exit and restart.
#include <glib-unix.h>
#include <unistd.h>

#include <climits>
#include <csignal>

#include "diagnostics/diagnostics.hpp"
#include "image/image.hpp"
#include "platform/gtk/backend.hpp"
#include "platform/gtk/icons.hpp"
#include "platform/gtk/opengl.hpp"
#include "storage/private_files.hpp"
#include "url/url.hpp"

namespace orvane::gtk {
namespace {

struct Loop {
    shell::App app;
    shell::Builder builder;
    shell::RunHandler on_run_event;
    bool launched = false;
};

// The first activation is the end of launching: the start-up step runs,
// then Ready; every later one (a second launch, the launcher) is a reopen.
void launch(Loop& loop) {
    loop.launched = true;
    g_application_hold(g_application_get_default());
    if (loop.builder.setup) {
        loop.builder.setup(loop.app);
    }
    if (loop.on_run_event) {
        loop.on_run_event(loop.app, shell::RunEvent::Ready);
    }
}

void on_activate(GApplication*, gpointer data) {
    auto& loop = *static_cast<Loop*>(data);
    if (!loop.launched) {
        launch(loop);
    } else if (loop.on_run_event) {
        loop.on_run_event(loop.app, shell::RunEvent::Reopen);
    }
}

// Links of the app's scheme, at launch or from a second launch. Anything
// else (a file that another program asks the app to open over the session
// bus) is not a link for the page.
void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto& loop = *static_cast<Loop*>(data);
    if (!loop.launched) {
        launch(loop);
    }
    std::vector<std::string> links;
    for (gint i = 0; i < count; ++i) {
        GString uri(g_file_get_uri(files[i]));
        auto parsed = uri ? url::parse(uri.get()) : fail(ErrorKind::Invalid, "no URI");
        if (parsed && parsed->scheme == config::DEEP_LINK_SCHEME) {
            links.emplace_back(uri.get());
        }
    }
    if (!links.empty()) {
        loop.app.receive_deep_links(std::move(links));
    }
}

// The Unix-signal sources that reach the loop, removed before it goes.
class SignalSources {
public:
    SignalSources() = default;
    SignalSources(const SignalSources&) = delete;
    SignalSources& operator=(const SignalSources&) = delete;
    ~SignalSources() {
        for (guint id : ids_) {
            g_source_remove(id);
        }
    }
    void add(int signal, GSourceFunc handler, gpointer data) {
        ids_.push_back(g_unix_signal_add(signal, handler, data));
    }

private:
    std::vector<guint> ids_;
};

gboolean on_terminate(gpointer data) {
    static_cast<Loop*>(data)->app.exit(0);
    return G_SOURCE_CONTINUE;
}

void on_quit_action(GSimpleAction*, GVariant*, gpointer data) {
    static_cast<Loop*>(data)->app.exit(0);
}

// The restart into an installed update. The program path is the one taken
// at start: after the update it names the new program, while
// /proc/self/exe names the old one, moved away. The single-instance name
// was given up when the restart was asked for (Backend::restart): the new
// process becomes the one instance rather than hand its arguments to this
// one, which is about to end.
// The new process starts without the launch's arguments. The only ones the
// shell takes are links of its scheme, and a link acts once: a sign-in code
// or an invitation the page has already acted on would be acted on again.
Result<void> start_again(const std::string& executable) {
    if (executable.empty()) {
        return fail(ErrorKind::Platform, "the program's path was not known at start");
    }
    std::vector<gchar*> argv{const_cast<gchar*>(executable.c_str()), nullptr};
    GErrorPtr error;
    if (!g_spawn_async(
            nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT,
            [](gpointer) { storage::use_member_umask(); }, nullptr, nullptr, error.out())) {
        return fail(ErrorKind::Platform, error.message());
    }
    return {};
}

// The desktop knows the app by one name, the identifier: the application id
// on the session bus, the window class (WM_CLASS on X11, the app id on
// Wayland), the desktop entry's file name and its StartupWMClass. Docks
// group the windows with their launcher only when these agree. Setting
// itself up, GTK derives the class from the program name with its first
// letter capitalised ("App.orvane.Orvane"), so the class is set after that
// and before the display opens: the first window GDK makes there, the
// leader of the app's windows, has it too.
void use_identifier_as_class(const config::Config& config) {
    g_set_prgname(config.identifier.c_str());
    // Where a name for people is wanted (a sound mixer lists the app by it),
    // the product name rather than the identifier.
    g_set_application_name(config.product_name.c_str());
    // With no arguments to parse, it cannot fail; opening the display can,
    // and is checked.
    (void)gtk_parse_args(nullptr, nullptr);
    gdk_set_program_class(config.identifier.c_str());
}

// Every window of the app carries its icon. Installed, it is the icon theme's
// image named after the identifier, in every size the theme has; run from a
// build folder, where no theme has it, the icons compiled in, in the same
// sizes.
void set_window_icon(const config::Config& config) {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), config.identifier.c_str())) {
        gtk_window_set_default_icon_name(config.identifier.c_str());
        return;
    }
    std::vector<Ref<GdkPixbuf>> images;
    images.push_back(pixbuf_of(config.window_icon));
    for (const auto png : {embedded::large_window_icon_png(), embedded::larger_window_icon_png()}) {
        if (auto large = image::decode_png(png)) {
            images.push_back(pixbuf_of(*large));
        } else {
            diagnostics::log_line("A large window icon does not decode", large.error().message);
        }
    }
    GList* list = nullptr;
    for (const auto& pixbuf : images) {
        list = g_list_append(list, pixbuf.get());
    }
    gtk_window_set_default_icon_list(list);  // takes its own references
    g_list_free(list);
}

std::string installed_executable() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace
}  // namespace orvane::gtk

namespace orvane::platform {

Result<int> run(shell::Builder builder, config::Config config, shell::RunHandler on_run_event) {
    // Sign-in cookies and website storage are written by the web engine's
    // helper processes, which take this process's mask: from here on nothing
    // the shell or its helpers create is readable by other users.
    storage::make_private_by_default();
    // Taken now: after an update has replaced the program's folder,
    // /proc/self/exe names the old, moved-away file.
    const std::string executable = gtk::installed_executable();
    config.executable = executable;  // the app an update replaces
    // GApplication is given the links alone, after the program's path as
    // argv[0]: the program has read its options already. The links reach
    // this instance's "open", or, from a second launch, the running one's.
    std::vector<std::string> arguments{executable.empty() ? std::string("orvane") : executable};
    arguments.insert(arguments.end(), builder.launch_links.begin(), builder.launch_links.end());

    // GDK asks for OpenGL when it opens the display, as told by the variable
    // it reads while parsing its arguments; the windows never use OpenGL
    // without a GPU (see opengl.hpp).
    bool display = false;
    gtk::without_opengl("GDK_GL", "disable", [&] {
        gtk::use_identifier_as_class(config);
        display = gtk_init_check(nullptr, nullptr);
    });
    if (!display) {
        return fail(ErrorKind::Platform, "cannot open a display");
    }
    gtk::set_window_icon(config);
    gtk::Ref<GtkApplication> application(
        gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN));
    auto backend = std::make_unique<gtk::Backend>(application.get(), config.identifier,
                                                  builder.on_window_event);
    gtk::Backend* gtk_backend = backend.get();
    shell::App app = shell::App::create(std::move(backend), std::move(config), builder.services);
    gtk_backend->attach(app.weak());
    gtk::Loop loop{app, std::move(builder), std::move(on_run_event)};

    g_signal_connect(application.get(), "activate", G_CALLBACK(gtk::on_activate), &loop);
    g_signal_connect(application.get(), "open", G_CALLBACK(gtk::on_open), &loop);
    gtk::Ref<GSimpleAction> quit(g_simple_action_new("quit", nullptr));
    g_signal_connect(quit.get(), "activate", G_CALLBACK(gtk::on_quit_action), &loop);
    g_action_map_add_action(G_ACTION_MAP(application.get()), G_ACTION(quit.get()));
    const gchar* quit_keys[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(application.get(), "app.quit", quit_keys);
    // A polite stop from the session ends the loop the same way as Quit.
    gtk::SignalSources signals;
    signals.add(SIGTERM, gtk::on_terminate, &loop);
    signals.add(SIGINT, gtk::on_terminate, &loop);

    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(application.get()),
                                   static_cast<int>(arguments.size()), argv.data());
    gtk_backend->loop_ended();
    if (!loop.launched) {
        return status;  // a second launch handed its work to the running shell
    }
    if (loop.on_run_event) {
        loop.on_run_event(app, shell::RunEvent::Exit);
    }
    if (gtk_backend->restart_requested()) {
        if (auto started = gtk::start_again(executable); !started) {
            diagnostics::log_line("Could not restart", started.error().message);
            return 1;
        }
    }
    return gtk_backend->exit_code();
}

}  // namespace orvane::platform
