// The tray menu as data: its layout, texts, ids and row icons.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <utility>

#include "text/utf8.hpp"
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

// The size is at least 1, even for a malformed byte, so loops that add it reach the end of the
// text. `at` must be less than text.size().
Char decode(std::string_view text, std::size_t at) {
    if (auto decoded = utf8::decode(text, at)) {
        return {decoded->value, decoded->length};
    }
    return {static_cast<unsigned char>(text[at]), 1};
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
    // The end is an entry too, so n characters give n + 1 offsets: "aé" gives 0, 1, 3, and an
    // empty text gives just 0. Callers subtract 1 to count characters.
    starts.push_back(text.size());
    return starts;
}

// Steps back over the known character starts, because decode reads only forwards. A text of
// nothing but white space brings `last` down to 0 and gives an empty view.
std::string_view trim_end(std::string_view text) {
    auto starts = boundaries(text);
    std::size_t last = starts.size() - 1;
    while (last > 0 && is_white_space(decode(text, starts[last - 1]).code)) {
        --last;
    }
    return text.substr(0, starts[last]);
}

// The result is a view into `text`, so it must not outlive the caller's characters.
std::string_view trim(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && is_white_space(decode(text, first).code)) {
        first += decode(text, first).size;
    }
    return trim_end(text.substr(first));
}

constexpr std::string_view LINK_PREFIX = "link:";
constexpr std::string_view REFUSED_LINK = "link:refused";
constexpr std::array<std::pair<Action, std::string_view>, 6> ACTION_IDS = {{
    {Action::NewSession, "new-session"},
    {Action::Open, "open"},
    {Action::CheckUpdates, "check-updates"},
    {Action::InstallUpdate, "install-update"},
    {Action::Restart, "restart"},
    {Action::Quit, "quit"},
}};

// Limits the rows without copying them. The span points into `rows`, which must stay alive and
// unchanged while it is used.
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
    // Keeps MAX_LABEL - 1 characters, which leaves one for the ellipsis, and trims again so that
    // no space stands before it. With a limit of 5, "abc def" is cut to "abc " and becomes "abc…".
    return std::string(trim_end(trimmed.substr(0, starts[MAX_LABEL - 1]))) + "…";
}

std::string session_label(const SessionRow& row) {
    // The project is shown as sent, white space included, unless it is so
    // long that the row would outgrow the menu.
    const bool long_project = boundaries(row.project).size() - 1 > MAX_LABEL;
    // Each half has its own limit, so a label holds at most 2 * MAX_LABEL characters plus the five
    // of the separator.
    return truncate(row.title) + "  ·  " + (long_project ? truncate(row.project) : row.project);
}

std::string to_id(Item item) {
    if (const auto* action = std::get_if<Action>(&item)) {
        const auto* found =
            std::ranges::find(ACTION_IDS, *action, &decltype(ACTION_IDS)::value_type::first);
        return std::string(found->second);
    }
    if (const auto* index = std::get_if<LinkIndex>(&item)) {
        // The id carries just the index, such as "link:3". The href stays in the LinkTable, so the
        // id has a meaning only together with the table that link filled.
        return std::string(LINK_PREFIX) + std::to_string(index->value);
    }
    return std::string(REFUSED_LINK);
}

// Reverses to_id. No LinkTable is consulted: "link:99" gives index 99 however short the table is.
std::optional<Item> from_id(std::string_view id) {
    for (const auto& [action, text] : ACTION_IDS) {
        if (id == text) {
            return action;
        }
    }
    if (id == REFUSED_LINK) {
        return RefusedLink{};
    }
    if (!id.starts_with(LINK_PREFIX)) {
        return std::nullopt;
    }
    std::string_view digits = id.substr(LINK_PREFIX.size());
    LinkIndex index;
    // from_chars reports an error for no digits and for a number too large for the index. For "3x"
    // it succeeds and stops at the x, which is why `end` is compared as well.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index.value);
    // Only the one spelling to_id gives: all digits, no sign, no leading zero.
    if (error != std::errc() || end != digits.data() + digits.size() ||
        (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    return index;
}

Item link(LinkTable& table, std::string_view href) {
    // Only paths on the app's own host. The href is judged as a browser
    // resolves it against the app's page: with tabs and newlines dropped and
    // the ends stripped, and with "\" read as "/". A second slash of either
    // kind after the first ("//host", "/\host", "/<TAB>/host") names another
    // host, and a full address another site.
    const std::string path = url::strip_ignored(href);
    // An empty path fails the first test. The size check guards path[1], so "/" alone is accepted.
    if (!path.starts_with('/') || (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))) {
        return RefusedLink{};
    }
    // The table keeps the href as it was given; the stripped path serves only the check. Equal
    // hrefs get separate entries, and earlier indexes stay valid because entries are only
    // appended.
    table.emplace_back(href);
    return LinkIndex{table.size() - 1};
}

// Draws a disc centred in the square by setting each pixel's alpha from its distance to the
// centre.
image::Rgba dot(Colour colour) {
    constexpr std::uint32_t SIDE = 32;
    image::Rgba image{SIDE, SIDE, std::vector<std::uint8_t>(SIDE * SIDE * 4)};
    for (std::uint32_t y = 0; y < SIDE; ++y) {
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            // Half a pixel is added to measure from the pixel's middle, which keeps the disc
            // symmetric about 16.
            float dx = static_cast<float>(x) + 0.5f - 16.0f;
            float dy = static_cast<float>(y) + 0.5f - 16.0f;
            float d = std::sqrt(dx * dx + dy * dy);
            // Full up to distance 6, nothing from 7 on, and a linear fade between for a smooth
            // edge. Pixel (22, 16) has dx 6.5 and dy 0.5, so d is about 6.52, coverage 0.48 and
            // alpha 122.
            float coverage = std::min(std::max(7.0f - d, 0.0f), 1.0f);
            std::uint8_t* pixel = &image.pixels[(y * SIDE + x) * 4];
            // The colour is written at full strength even where alpha is 0: the pixels are not
            // premultiplied.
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

// Every label is fixed by the product, but for the rows of an update the
// member installs with an administrator's rights and of a package-managed
// build, which are the Linux form's own.
shell::Menu layout(const std::optional<Summary>& summary, const updates::UpdateStatus& status,
                   const Product& product, LinkTable& table) {
    shell::Menu menu;
    menu.push_back(
        MenuEntry::item(to_id(Action::NewSession), "New Chat Session…", summary.has_value()));
    menu.push_back(MenuEntry::item(to_id(Action::Open), "Open " + product.name));

    if (summary) {
        auto section = [&](const std::vector<SessionRow>& rows, const char* header,
                           const image::Rgba& icon) {
            if (rows.empty()) {
                return;
            }
            menu.push_back(MenuEntry::separator());
            menu.push_back(MenuEntry::item("", header, false));
            for (const SessionRow& row : first_rows(rows, SECTION_ROWS)) {
                MenuEntry entry = MenuEntry::item(to_id(link(table, row.href)), session_label(row));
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
                rows.push_back(MenuEntry::item(to_id(link(table, row.href)), session_label(row)));
            }
            menu.push_back(MenuEntry::submenu("Recent Chat Sessions", std::move(rows)));
        }
        if (!summary->projects.empty()) {
            shell::Menu rows;
            for (const ProjectRow& row : first_rows(summary->projects, PROJECT_ROWS)) {
                rows.push_back(MenuEntry::item(to_id(link(table, row.href)), truncate(row.name)));
            }
            menu.push_back(MenuEntry::submenu("Projects", std::move(rows)));
        }
    }

    menu.push_back(MenuEntry::separator());
    if (std::holds_alternative<updates::UpToDate>(status)) {
        menu.push_back(
            MenuEntry::item("", product.name + " " + product.version + " is up to date", false));
    } else if (const auto* failed = std::get_if<updates::Failed>(&status)) {
        menu.push_back(MenuEntry::item(
            "", failed->note.empty() ? "Couldn't check for updates" : failed->note, false));
    }
    if (const auto* ready = std::get_if<updates::Ready>(&status)) {
        menu.push_back(
            MenuEntry::item(to_id(Action::Restart), "Restart to Update to " + ready->version));
    } else if (const auto* offered = std::get_if<updates::Offered>(&status)) {
        menu.push_back(MenuEntry::item(to_id(Action::InstallUpdate),
                                       "Install Update to " + offered->version + "…"));
    } else if (const auto* installing = std::get_if<updates::Installing>(&status)) {
        menu.push_back(MenuEntry::item(to_id(Action::InstallUpdate),
                                       "Installing Update to " + installing->version + "…", false));
    } else if (std::holds_alternative<updates::PackageManaged>(status)) {
        menu.push_back(MenuEntry::item("", "Updates come with the system's packages", false));
    } else if (std::holds_alternative<updates::Checking>(status)) {
        menu.push_back(
            MenuEntry::item(to_id(Action::CheckUpdates), "Checking for Updates…", false));
    } else {
        menu.push_back(MenuEntry::item(to_id(Action::CheckUpdates), "Check for Updates…"));
    }
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::item(to_id(Action::Quit), "Quit " + product.name));
    return menu;
}

Result<shell::Menu> build_menu(const shell::App& app, LinkTable& table) {
    auto tray = app.state<TrayState>();
    if (!tray) {
        return fail(ErrorKind::NotFound, "the tray state is not registered");
    }
    // One lock at a time, each for one copy.
    auto summary = tray->with([](const TrayState& state) { return state.summary; });
    return layout(summary, updates::status(app), product(app.config()), table);
}

}  // namespace orvane::tray
