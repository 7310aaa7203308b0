// The tray menu as data: its layout, texts, ids and row icons.
#include <algorithm>
#include <cmath>
#include <span>

#include "tray/tray.hpp"
#include "url/url.hpp"

namespace orvane::tray {
namespace {

using shell::MenuEntry;

// One character of UTF-8 text: its code point and its bytes. A byte that
// does not start a well-formed sequence stands for itself, so that nothing
// is ever cut inside a sequence.
struct Char {
    char32_t code;
    std::size_t size;
};

Char decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t size = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    if (size <= 1 || at + size > text.size()) {
        return {lead, 1};
    }
    char32_t code = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return {lead, 1};
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    return {code, size};
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The byte offsets where each character of `text` starts, and its end.
std::vector<std::size_t> boundaries(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at += decode(text, at).size) {
        starts.push_back(at);
    }
    starts.push_back(text.size());
    return starts;
}

std::string_view trim_end(std::string_view text) {
    auto starts = boundaries(text);
    std::size_t last = starts.size() - 1;
    while (last > 0 && is_white_space(decode(text, starts[last - 1]).code)) {
        --last;
    }
    return text.substr(0, starts[last]);
}

std::string_view trim(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && is_white_space(decode(text, first).code)) {
        first += decode(text, first).size;
    }
    return trim_end(text.substr(first));
}

template <class Row>
std::span<const Row> first_rows(const std::vector<Row>& rows, std::size_t limit) {
    return std::span(rows).first(std::min(rows.size(), limit));
}

}  // namespace

std::string truncate(std::string_view text) {
    std::string_view trimmed = trim(text);
    auto starts = boundaries(trimmed);
    if (starts.size() - 1 <= MAX_LABEL) {
        return std::string(trimmed);
    }
    return std::string(trim_end(trimmed.substr(0, starts[MAX_LABEL - 1]))) + "…";
}

std::string session_label(const SessionRow& row) {
    // The project is shown as sent, white space included, unless it is so
    // long that the row would outgrow the menu.
    const bool long_project = boundaries(row.project).size() - 1 > MAX_LABEL;
    return truncate(row.title) + "  ·  " + (long_project ? truncate(row.project) : row.project);
}

std::string link(LinkTable& table, std::string_view href) {
    // Only paths on the app's own host. The href is judged as a browser
    // resolves it against the app's page: with tabs and newlines dropped and
    // the ends stripped, and with "\" read as "/". A second slash of either
    // kind after the first ("//host", "/\host", "/<TAB>/host") names another
    // host, and a full address another site.
    const std::string path = url::strip_ignored(href);
    if (!path.starts_with('/') || (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))) {
        return std::string(REFUSED_LINK);
    }
    std::string id = "link:" + std::to_string(table.size());
    table.emplace(id, href);
    return id;
}

image::Rgba dot(Colour colour) {
    constexpr std::uint32_t SIDE = 32;
    image::Rgba image{SIDE, SIDE, std::vector<std::uint8_t>(SIDE * SIDE * 4)};
    for (std::uint32_t y = 0; y < SIDE; ++y) {
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            float dx = static_cast<float>(x) + 0.5f - 16.0f;
            float dy = static_cast<float>(y) + 0.5f - 16.0f;
            float d = std::sqrt(dx * dx + dy * dy);
            float coverage = std::min(std::max(7.0f - d, 0.0f), 1.0f);
            std::uint8_t* pixel = &image.pixels[(y * SIDE + x) * 4];
            pixel[0] = colour.red;
            pixel[1] = colour.green;
            pixel[2] = colour.blue;
            pixel[3] = static_cast<std::uint8_t>(255.0f * coverage);
        }
    }
    return image;
}

Product product(const config::Config& config) {
    return {config.product_name.empty() ? "Orvane" : config.product_name,
            config.package.version.text()};
}

shell::Menu layout(const std::optional<Summary>& summary, const updates::UpdateStatus& status,
                   const Product& product, LinkTable& table) {
    shell::Menu menu;
    menu.push_back(MenuEntry::item("new-session", "New Chat Session…", summary.has_value()));
    menu.push_back(MenuEntry::item("open", "Open " + product.name));

    if (summary) {
        auto section = [&](const std::vector<SessionRow>& rows, const char* header,
                           const image::Rgba& icon) {
            if (rows.empty()) {
                return;
            }
            menu.push_back(MenuEntry::separator());
            menu.push_back(MenuEntry::item("", header, false));
            for (const SessionRow& row : first_rows(rows, SECTION_ROWS)) {
                std::string id = link(table, row.href);
                MenuEntry entry = MenuEntry::item(std::move(id), session_label(row));
                entry.icon = icon;
                menu.push_back(std::move(entry));
            }
        };
        section(summary->needs_you, "Needs you", dot(NEEDS_YOU_DOT));
        section(summary->running, "Running", dot(RUNNING_DOT));

        if (!summary->recent.empty() || !summary->projects.empty()) {
            menu.push_back(MenuEntry::separator());
        }
        if (!summary->recent.empty()) {
            shell::Menu rows;
            for (const SessionRow& row : first_rows(summary->recent, SECTION_ROWS)) {
                std::string id = link(table, row.href);
                rows.push_back(MenuEntry::item(std::move(id), session_label(row)));
            }
            menu.push_back(MenuEntry::submenu("Recent Chat Sessions", std::move(rows)));
        }
        if (!summary->projects.empty()) {
            shell::Menu rows;
            for (const ProjectRow& row : first_rows(summary->projects, PROJECT_ROWS)) {
                std::string id = link(table, row.href);
                rows.push_back(MenuEntry::item(std::move(id), truncate(row.name)));
            }
            menu.push_back(MenuEntry::submenu("Projects", std::move(rows)));
        }
    }

    menu.push_back(MenuEntry::separator());
    if (std::holds_alternative<updates::UpToDate>(status)) {
        menu.push_back(
            MenuEntry::item("", product.name + " " + product.version + " is up to date", false));
    } else if (std::holds_alternative<updates::Failed>(status)) {
        menu.push_back(MenuEntry::item("", "Couldn't check for updates", false));
    }
    if (const auto* ready = std::get_if<updates::Ready>(&status)) {
        menu.push_back(MenuEntry::item("restart", "Restart to Update to " + ready->version));
    } else if (std::holds_alternative<updates::Checking>(status)) {
        menu.push_back(MenuEntry::item("check-updates", "Checking for Updates…", false));
    } else {
        menu.push_back(MenuEntry::item("check-updates", "Check for Updates…"));
    }
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::item("quit", "Quit " + product.name));
    return menu;
}

Result<shell::Menu> build_menu(const shell::App& app, LinkTable& table) {
    auto tray = app.state<TrayState>();
    auto update = app.state<updates::UpdateStatus>();
    if (!tray || !update) {
        return fail(ErrorKind::NotFound, "the tray state or the update status is not registered");
    }
    // One lock at a time, each for one copy.
    auto summary = tray->with([](const TrayState& state) { return state.summary; });
    auto status = update->with([](const updates::UpdateStatus& value) { return value; });
    return layout(summary, status, product(app.config()), table);
}

}  // namespace orvane::tray
