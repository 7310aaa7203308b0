// The tray's life: installing the icon, taking summaries from the page,
// rebuilding the menu on the main thread and acting on the chosen item.
#include "tray/tray.hpp"

#include "diagnostics/diagnostics.hpp"
#include "updates/checks.hpp"

namespace orvane::tray {
namespace {

void take_summary(const shell::App& app, const shell::Json& payload) {
    auto parsed = read_summary(payload);
    if (!parsed) {
        // fixed by the product
        diagnostics::log_line("Ignoring a tray summary that does not parse",
                              parsed.error().message);
        return;
    }
    // The old summary leaves through `incoming`, after the lock is released.
    std::optional<Summary> incoming = std::move(*parsed);
    app.state<TrayState>()->with([&](TrayState& state) { state.summary.swap(incoming); });
    rebuild(app);
}

void rebuild_now(const shell::App& app) {
    LinkTable table;
    auto menu = build_menu(app, table);
    if (!menu) {
        // fixed by the product
        diagnostics::log_line("Could not build the tray menu", menu.error().message);
        return;
    }
    // The table goes in before the menu, both on the main thread, so a click
    // on the new menu always meets the table it was built with.
    app.state<TrayState>()->with([&](TrayState& state) { state.links.swap(table); });
    // Without the icon the menu is dropped; a refusal is not worth a message.
    (void)app.set_tray_menu(TRAY_ID, std::move(*menu));
}

bool update_ready(const shell::App& app) {
    return std::holds_alternative<updates::Ready>(updates::status(app));
}

}  // namespace

Result<void> install(const shell::App& app, ShowMainWindow show_main_window,
                     std::string_view icon_png) {
    app.manage(TrayState{});

    auto icon = image::decode_png(icon_png);
    if (!icon) {
        return fail(ErrorKind::Invalid, "the tray icon does not decode: " + icon.error().message);
    }
    shell::TraySettings settings;
    settings.id = TRAY_ID;
    settings.icon = std::move(*icon);
    settings.icon_is_template = true;
    settings.tooltip = product(app.config()).name;
    // No summary exists yet, so the first menu has no rows and its table
    // stays empty.
    LinkTable first_table;
    auto menu = build_menu(app, first_table);
    if (!menu) {
        return std::unexpected(menu.error());
    }
    settings.menu = std::move(*menu);
    // The shell keeps these callbacks: they hold the app weakly.
    settings.on_menu_event = [weak = app.weak(),
                              show = std::move(show_main_window)](const std::string& id) {
        if (auto live = weak.lock()) {
            handle_menu_event(*live, show, id);
        }
    };
    if (auto created = app.create_tray(std::move(settings)); !created) {
        return created;
    }
    app.listen_any(std::string(SUMMARY_EVENT), [weak = app.weak()](const shell::Json& payload) {
        if (auto live = weak.lock()) {
            take_summary(*live, payload);
        }
    });
    return {};
}

void rebuild(const shell::App& app) {
    app.run_on_main_thread([weak = app.weak()] {
        if (auto live = weak.lock()) {
            rebuild_now(*live);
        }
    });
}

void handle_menu_event(const shell::App& app, const ShowMainWindow& show_main_window,
                       std::string_view id) {
    const auto item = from_id(id);
    if (!item) {
        return;
    }
    if (const auto* index = std::get_if<LinkIndex>(&*item)) {
        auto tray = app.state<TrayState>();
        std::optional<std::string> href;
        if (tray) {
            href = tray->with([&](const TrayState& state) -> std::optional<std::string> {
                return index->value < state.links.size()
                           ? std::optional<std::string>(state.links[index->value])
                           : std::nullopt;
            });
        }
        if (href) {
            show_main_window(app);
            // Menu clicks arrive on the main thread, where an event is
            // delivered at once and cannot fail.
            (void)app.emit_to(shell::MAIN_WINDOW, NAVIGATE_EVENT, *href);
        }
        return;
    }
    const auto* action = std::get_if<Action>(&*item);
    if (!action) {
        return;  // a refused row
    }
    switch (*action) {
        case Action::Open:
            show_main_window(app);
            break;
        case Action::NewSession:
            show_main_window(app);
            (void)app.emit_to(shell::MAIN_WINDOW, NEW_SESSION_EVENT, nullptr);  // as above
            break;
        case Action::CheckUpdates:
            updates::check_now(app);
            break;
        case Action::InstallUpdate:
            // Only the member's click ever asks for administrator rights.
            updates::install_offered(app);
            break;
        case Action::Restart:
            // The item exists only while an update is installed, and that
            // status is final; an activation that arrives otherwise (the menu
            // is reachable by other programs on the session bus) restarts
            // nothing.
            if (update_ready(app)) {
                app.restart();
            }
            break;
        case Action::Quit:
            app.exit(0);
            break;
    }
}

}  // namespace orvane::tray
