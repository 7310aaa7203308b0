// The tray: an icon whose menu mirrors the summary the page sends (sessions
// that need the member, running and recent sessions, projects) around the
// app's own items: a new chat session, the window, the update actions and
// quitting. The menu is never edited in place: every new summary and every
// new update status builds a whole new menu on the main thread and swaps it
// in together with the table of its navigation rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "image/image.hpp"
#include "result.hpp"
#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "updates/status.hpp"

namespace orvane::tray {

// ---- the summary the page sends

// One chat session, as the page wants it shown.
struct SessionRow {
    std::string title;    // shortened for display
    std::string project;  // shown after the title, never shortened
    std::string href;     // in-app address; only "/..." ones are ever used
    friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

// One project.
struct ProjectRow {
    std::string name;  // shortened for display
    std::string href;  // in-app address, under the same rule as a session's
    friend bool operator==(const ProjectRow&, const ProjectRow&) = default;
};

// The whole feed, every list in the page's order. Nothing is capped here:
// the menu applies its own limits.
struct Summary {
    std::vector<SessionRow> needs_you{};  // "needsYou"
    std::vector<SessionRow> running{};    // "running"
    std::vector<SessionRow> recent{};     // "recent"
    std::vector<ProjectRow> projects{};   // "projects"
    friend bool operator==(const Summary&, const Summary&) = default;
};

// The href each navigation row opens, by the row's LinkIndex.
using LinkTable = std::vector<std::string>;

// The tray's state, one per process in the managed state. Every holder of
// its lock copies, swaps or looks up one value and lets go at once.
struct TrayState {
    std::optional<Summary>
        summary;      // the last accepted summary; absent until one arrives, or after null
    LinkTable links;  // the navigation table of the menu now shown
};

// Reads a "tray:summary" payload: null gives no summary, an object a Summary.
// Keys are matched exactly, unknown ones skipped whatever their value; a
// list key, when present, holds an array of objects; every row member is a
// required string. All or nothing. The error names what was wrong, the
// record where there is one ("struct SessionRow"), and the place in the
// payload as a path from its top, "$" ("$.recent[2].title"). The payload's
// text was read as the page's request: a key given twice in one object was
// refused there, before its value could be lost (shell/page_messages.hpp).
Result<std::optional<Summary>> read_summary(const shell::Json& payload);

// ---- the menu

inline constexpr std::string_view TRAY_ID = "main";
// The events' names are fixed by the product.
inline constexpr std::string_view SUMMARY_EVENT = "tray:summary";
inline constexpr std::string_view NAVIGATE_EVENT = "tray:navigate";
inline constexpr std::string_view NEW_SESSION_EVENT = "tray:new-session";
// Rows shown of "needsYou", "running" and "recent".
inline constexpr std::size_t SECTION_ROWS = 6;
// Rows shown of "projects": every project a member is likely to have, and
// never so many that a page could make the menu unusable.
inline constexpr std::size_t PROJECT_ROWS = 50;
// Longest row text, in Unicode scalar values.
inline constexpr std::size_t MAX_LABEL = 42;

// ---- what an item does

// The program's own items.
enum class Action { NewSession, Open, CheckUpdates, InstallUpdate, Restart, Quit };
// A navigation row: the position of its href in the menu's LinkTable.
struct LinkIndex {
    std::size_t value = 0;
    friend bool operator==(LinkIndex, LinkIndex) = default;
};
// A row whose href is refused: it has no place in any table, so choosing it
// does nothing.
struct RefusedLink {
    friend bool operator==(RefusedLink, RefusedLink) = default;
};
using Item = std::variant<Action, LinkIndex, RefusedLink>;

// The menu id of an item, the text the backends report: "new-session",
// "open", "check-updates", "install-update", "restart", "quit", "link:" + the
// index in decimal,
// "link:refused".
std::string to_id(Item item);
// The item a menu id stands for; none for any text that to_id never gives.
std::optional<Item> from_id(std::string_view id);

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};
inline constexpr Colour NEEDS_YOU_DOT{255, 159, 10};  // orange
inline constexpr Colour RUNNING_DOT{10, 132, 255};    // blue

// What the menu says about the program itself.
struct Product {
    std::string name;     // the configured product name, or "Orvane"
    std::string version;  // the running version, printed as a semantic version
};
Product product(const config::Config& config);

// The menu for a summary (or none) and an update status. Fills `table` with
// the href of every row that navigates.
shell::Menu layout(const std::optional<Summary>& summary, const updates::UpdateStatus& status,
                   const Product& product, LinkTable& table);

// The menu for the current TrayState and UpdateStatus, each copied under its
// own lock (the status is Idle until the update road registers it). Fails
// when the tray's state is not registered. Main thread.
Result<shell::Menu> build_menu(const shell::App& app, LinkTable& table);

// Brings the main window to the front. The tray takes it from the program,
// which owns that window.
using ShowMainWindow = std::function<void(const shell::App&)>;

// Installs the tray: registers TrayState (no summary, no links), creates the
// icon "main" from the PNG with the first menu, routes its menu events to handle_menu_event and
// starts listening to "tray:summary". Fails when the icon does not decode or the shell refuses the
// icon. Main thread, once, at start-up.
Result<void> install(const shell::App& app, ShowMainWindow show_main_window,
                     std::string_view icon_png);

// Asks for a new menu: one rebuild task on the main thread (inline when
// called there), which builds from the state current when it runs. Never
// waits; a failure to queue is ignored. Any thread.
void rebuild(const shell::App& app);

// What a chosen item does, by id; an id that names no item does nothing.
// Main thread.
void handle_menu_event(const shell::App& app, const ShowMainWindow& show_main_window,
                       std::string_view id);

// ---- the pieces of a row

// The title shortened, "  ·  ", then the project name as sent, or shortened
// like the title when it is longer than MAX_LABEL characters.
std::string session_label(const SessionRow& row);

// Trimmed of Unicode white space at both ends; beyond MAX_LABEL characters
// (Unicode scalar values), the first MAX_LABEL - 1 of them, trimmed at the
// end, and "…".
std::string truncate(std::string_view text);

// The item of a row. An href that, read as a browser reads URL text (ends
// stripped, tabs and newlines dropped), starts with one "/" followed by
// neither "/" nor "\" ("/" alone included) is accepted: it is added to the
// table as sent and the row gets its index. Any other (a full address,
// "//host", "/\host", a relative path, "") makes a RefusedLink and is not
// added.
Item link(LinkTable& table, std::string_view href);

// A 32 x 32 filled disc of radius 7 around the centre with a one-pixel soft
// edge, in the colour; the pixels outside are transparent but keep the colour.
image::Rgba dot(Colour colour);

}  // namespace orvane::tray
